#pragma once
// The status bar while an operation runs.
#include "vantrel_desktop/app/app.h"

namespace vantrel::desktop {

inline constexpr char kCancelButton[] = "Отмена";

// Draws, in the current bar, the running operation's step, how far it is (a bar where the size
// is known, the bytes so far where it is not) and the button "Отмена", and cancels the operation
// on that button or on Escape. Returns false, drawing nothing, when no operation runs.
bool operation_status_bar(App& app);

}  // namespace vantrel::desktop
