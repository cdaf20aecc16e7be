#pragma once
// An image in the reader: its pixels as a texture of the window's OpenGL context, fitted to the
// view (never enlarged) or at 100% with scroll bars, with a button that switches between the two.
#include <cstdint>
#include <span>

namespace vantrel::desktop::ui {

class ImageView {
 public:
  ImageView() = default;
  ~ImageView();  // the texture is deleted (the window's context must still be current)
  ImageView(const ImageView&) = delete;
  ImageView& operator=(const ImageView&) = delete;

  // Draws `rgba` (straight RGBA, `width` × `height`, rows without padding) into the current
  // window. The pixels are uploaded once per buffer (a buffer at another address or of another
  // size is uploaded again) and not kept; without a renderer (a headless test) nothing is
  // uploaded and the image's place is drawn empty. The image is reported to the widget recorder
  // as a panel named "image W×H". When the graphics card refuses the size, a text says so.
  void draw(std::span<const std::uint8_t> rgba, int width, int height);

  bool actual_size() const { return actual_size_; }
  // Back to fitted, for the next image shown.
  void fit() { actual_size_ = false; }

 private:
  void release();

  unsigned texture_ = 0;
  const void* uploaded_ = nullptr;
  std::size_t uploaded_size_ = 0;
  bool too_big_ = false;
  bool actual_size_ = false;
};

}  // namespace vantrel::desktop::ui
