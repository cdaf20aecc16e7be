/*
 * Draws an RGBA image from an OpenGL texture, inside a scrolling child window and over a
 * checkerboard, either shrunk to fit or at 100%. draw() uploads only when the data pointer or size
 * differs from the last upload, calling release() first to drop the old texture. Pixels are not
 * compared, so new contents in the same buffer appear only after release() has cleared that key.
 */
#include "vantrel_desktop/ui/image_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <GL/gl.h>
#include <imgui.h>

#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop::ui {
namespace {

// Without a renderer backend draw() makes no texture calls, but still lays out the controls and
// records the panel.
bool has_renderer() { return ImGui::GetIO().BackendRendererName != nullptr; }

}  // namespace

// The GL context that owns the texture has to be current here if one was uploaded.
ImageView::~ImageView() { release(); }

void ImageView::release() {
  if (texture_ != 0) {
    const GLuint name = texture_;
    glDeleteTextures(1, &name);
  }
  texture_ = 0;
  uploaded_ = nullptr;
  uploaded_size_ = 0;
  too_big_ = false;
}

void ImageView::draw(std::span<const std::uint8_t> rgba, int width, int height) {
  // Widening before the multiplication keeps the product out of int. A 2×2 image needs 16 bytes;
  // extra bytes are accepted.
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return;
  }
  if (uploaded_ != rgba.data() || uploaded_size_ != rgba.size()) {
    release();
    // The key is stored before the upload, so an image over the size limit is not tried again
    // every frame.
    uploaded_ = rgba.data();
    uploaded_size_ = rgba.size();
    if (has_renderer()) {
      GLint limit = 0;
      glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
      too_big_ = width > limit || height > limit;
      if (!too_big_) {
        GLuint name = 0;
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        texture_ = name;
      }
    }
  }
  if (too_big_) {
    label("изображение не показано: " + std::to_string(width) + "×" + std::to_string(height) +
              " больше, чем принимает видеокарта",
          TextStyle::weak);
    return;
  }

  const std::string size_text = std::to_string(width) + "×" + std::to_string(height);
  if (button(actual_size_ ? "Вписать" : "100%")) actual_size_ = !actual_size_;
  ImGui::SameLine();
  label(size_text, TextStyle::weak);

  ImGui::BeginChild("##image", ImVec2(0, 0), false, actual_size_ ? ImGuiWindowFlags_HorizontalScrollbar : 0);
  const ImVec2 room = ImGui::GetContentRegionAvail();
  float scale = 1.0f;
  if (!actual_size_) {
    // For a 4000×1000 image in an 800×600 room the factors are 0.2 and 0.6, so it shows at
    // 800×200. The 1.0 keeps small images from being enlarged.
    scale = std::min({1.0f, room.x / static_cast<float>(width), room.y / static_cast<float>(height)});
    scale = std::max(scale, 1e-4f);
  }
  const ImVec2 shown(static_cast<float>(width) * scale, static_cast<float>(height) * scale);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Transparent pixels over a checkerboard, as image viewers show them.
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float cell = 8.0f;
  const ImVec2 clip_min = ImGui::GetWindowPos();
  const ImVec2 clip_max(clip_min.x + ImGui::GetWindowWidth(), clip_min.y + ImGui::GetWindowHeight());
  const float x0 = std::max(at.x, clip_min.x), x1 = std::min(at.x + shown.x, clip_max.x);
  const float y0 = std::max(at.y, clip_min.y), y1 = std::min(at.y + shown.y, clip_max.y);
  list->AddRectFilled(ImVec2(x0, y0), ImVec2(std::max(x0, x1), std::max(y0, y1)), IM_COL32(0x66, 0x66, 0x66, 0xFF));
  // Starts at the first cell row touching the visible part: 30 pixels scrolled off gives
  // floor(30/8) = 3, so y begins 24 below the image top.
  for (float y = at.y + std::floor((y0 - at.y) / cell) * cell; y < y1; y += cell) {
    for (float x = at.x + std::floor((x0 - at.x) / cell) * cell; x < x1; x += cell) {
      if ((static_cast<int>((x - at.x) / cell) + static_cast<int>((y - at.y) / cell)) % 2 == 0) {
        list->AddRectFilled(ImVec2(std::max(x, x0), std::max(y, y0)), ImVec2(std::min(x + cell, x1), std::min(y + cell, y1)),
                            IM_COL32(0x99, 0x99, 0x99, 0xFF));
      }
    }
  }
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_)), shown);
  const std::string panel = "image " + size_text;
  record_panel(panel.c_str(), at, ImVec2(at.x + shown.x, at.y + shown.y));
  ImGui::EndChild();
}

}  // namespace vantrel::desktop::ui
