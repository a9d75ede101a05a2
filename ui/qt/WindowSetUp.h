#pragma once

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "ui/forms/Forms.h"

class QComboBox;
class QDialog;
class QWidget;

// Registers the program's resources (its icon and pictures), which live in the front end's static library;
// the first call does it, later calls do nothing.
void InitResources();

// The font of every window, message box and menu of the program: Liberation Sans at 8 points, a face with
// MS Sans Serif's and Arial's widths that the Debian package depends on; where it is missing, Arial, then MS Sans
// Serif, then what fontconfig offers in their place.
QFont ProgramFont();

// Gives `window` the program's font.
void UseProgramFont(QWidget& window);

// Measures texts in `font`, in pixels at 96 dpi (Qt's logical pixels).
TextMeasure MeasureIn(const QFont& font);

// How much `window` grows so that its texts fit in `font`.
FormFit FitIn(const WindowForm& window, const QFont& font);

// The place of control `name` of `window`, grown by `fit`.
QRect PlaceOf(const WindowForm& window, std::string_view name, FormFit fit);

// The text of control `name` of `window`, with its accelerator mark.
QString TextOf(const WindowForm& window, std::string_view name);

// Makes `dialog` the fixed-size dialog `window` describes, grown by `fit`: its caption, its client size, a frame
// with a close button only (no minimise or maximise, also where the desktop draws the frame itself), centred on
// its screen.
void SetUpFixedDialog(QDialog& dialog, const WindowForm& window, FormFit fit);

// Ends the set-up of a fixed-size dialog once its controls are built. On Wayland the desktop's or Qt's own
// frame would offer minimise and maximise, which a dialog of fixed size has no use for; there the dialog takes
// a title bar of its own instead: the caption, a close button (the frame's close) and dragging to move it.
void FinishFixedDialog(QDialog& dialog);

// True when the dialog carries its own title bar (on Wayland).
bool HasOwnTitleBar(const QDialog& dialog);

// The program's icon, for its windows and the tray: vantrel.svg drawn at 16, 22, 24, 32, 48 and 64 pixels, held
// as PNG, which Qt reads without any plug-in.
QIcon ProgramIcon();

// One of the pictures shipped with the program: "add", "remove", "ok", "cancel", "exit".
QIcon Picture(const char* name);

// Replaces the items of `list` by `rates`, in their order, with item `selected` chosen (-1: none).
void FillRateList(QComboBox& list, const std::vector<std::string>& rates, int selected);
