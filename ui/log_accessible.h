// How assistive technology reads the log: the list, and one list item per
// line. An item is made only when asked for and kept by its row, which never
// changes since lines are only appended; so appending costs the accessible
// tree nothing, however many items a screen reader has already read.
#pragma once

namespace pellor {

// Makes every CColorListBox answer through these interfaces; safe to call
// more than once, on the window thread.
void InstallLogAccessibility();

}  // namespace pellor
