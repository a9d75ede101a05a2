#pragma once

class DisplayDevice;
class QComboBox;
class QWidget;

// Gives `window` the font every window of the program uses: MS Sans Serif at 8 points.
void UseProgramFont(QWidget& window);

// Replaces the items of `list` by the display's rates at the current resolution, in the rate list's order.
void FillRateList(QComboBox& list, DisplayDevice& display);
