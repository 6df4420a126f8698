#pragma once
class QWidget;

namespace framework::qt {

// Marks a hidden top-level window to stay off the taskbar and pager once shown.
void keep_off_taskbar(QWidget* view);

}  // namespace framework::qt
