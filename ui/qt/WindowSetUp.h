#pragma once

#include <string>
#include <vector>

class QComboBox;
class QWidget;

// Registers the program's resources (its icon), which live in the front end's static library; the first call
// does it, later calls do nothing.
void InitResources();

// Gives `window` the font every window of the program uses: MS Sans Serif at 8 points.
void UseProgramFont(QWidget& window);

// Replaces the items of `list` by `rates`, in their order, with item `selected` chosen (-1: none).
void FillRateList(QComboBox& list, const std::vector<std::string>& rates, int selected);
