/*
 * Holds the program's four windows and two menus as constant tables and works out how far a window
 * must grow for its texts to fit the font in use. A caller passes a text measure to FitFor, which
 * takes the need of each control from TextNeed and keeps the largest ratio per direction. The
 * resulting FormFit then goes to FittedPlace for the controls and to FittedClient for the window.
 * Use the same fit for both, or edges that met at 96 dpi no longer meet. Nothing here changes at
 * run time; controls and menu items are looked up by designer name.
 */
#include "ui/forms/Forms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "core/PanelTexts.h"

namespace {

using K = ControlKind;
using A = Align;

// The bands stack without gaps: 0 to 29, 29 to 114, 114 to 213 and 213 to 232, which is the client
// height of MainWindowForm. Changing one height means moving the bands below it and the client
// height too. The two status panels likewise split the bar's width, 140 + 225 = 365.
constexpr ControlForm kForm1Controls[] = {
    {"Panel1", K::Panel, "", "", {0, 0, 365, 29}, FormIds::Panel, A::Top, "the command bar across the top"},
    {"sBitBtn1",
     K::PictureButton,
     "Panel1",
     "&Add",
     {4, 2, 75, 25},
     FormIds::Add,
     A::None,
     "Add: asks for an executable and a rate, appends the profile"},
    {"sBitBtn2",
     K::PictureButton,
     "Panel1",
     "&Remove",
     {80, 2, 75, 25},
     FormIds::Remove,
     A::None,
     "Remove: deletes the selected profile after asking"},
    {"ListBox1",
     K::ListBox,
     "",
     "",
     {0, 29, 365, 85},
     FormIds::ProfileList,
     A::Client,
     "the profile list, one exe@rate line each; the only copy of the profiles"},
    {"GroupBox1", K::GroupBox, "", "Log:", {0, 114, 365, 99}, FormIds::LogGroup, A::Bottom, "the frame of the log"},
    {"Memo1",
     K::Memo,
     "GroupBox1",
     "",
     {2, 15, 361, 82},
     FormIds::Log,
     A::Client,
     "the event log, read-only, lines only appended"},
    {"StatusBar1",
     K::StatusBar,
     "",
     "",
     {0, 213, 365, 19},
     FormIds::StatusBar,
     A::Bottom,
     "the status bar with the profile in force"},
    {"StatusBar1.Panels[0]",
     K::StatusPanel,
     "StatusBar1",
     "Currently Active Profile:",
     {0, 0, 140, 19},
     -1,
     A::None,
     "the status bar's caption"},
    {"StatusBar1.Panels[1]",
     K::StatusPanel,
     "StatusBar1",
     DefaultRatePanelText,
     {140, 0, 225, 19},
     -1,
     A::None,
     "the profile panel: exe @ rateHz, or NONE; at least 50 wide, it takes the rest of the bar"},
};

// The buttons' places are relative to sPanel1, so OK at top 4 lies at 91 + 4 = 95 in the window.
// The panel ends at 91 + 33 = 124, the client height.
constexpr ControlForm kForm2Controls[] = {
    {"sLabel1", K::Label, "", "Select frequency for the profile:", {8, 40, 158, 13}, -1, A::None, "the list's caption"},
    {"sComboBox1",
     K::DropDownList,
     "",
     "",
     {168, 37, 97, 21},
     FormIds::RateList,
     A::None,
     "the rates the display offers now, the default rate selected"},
    {"sLabel2", K::Label, "", "Hz", {268, 40, 20, 13}, -1, A::None, "the unit after the list"},
    {"sPanel1", K::Panel, "", "", {0, 91, 299, 33}, -1, A::Bottom, "the button bar across the bottom"},
    {"sBitBtn2",
     K::PictureButton,
     "sPanel1",
     "OK",
     {140, 4, 75, 25},
     FormIds::Ok,
     A::None,
     "OK: takes the selected rate; the default button, disabled while no rate is selected"},
    {"sBitBtn1",
     K::PictureButton,
     "sPanel1",
     "Cancel",
     {218, 4, 75, 25},
     FormIds::Cancel,
     A::None,
     "Cancel (and Escape): takes no rate"},
};

// The three check boxes touch (154, 171, 188, each 17 high) and the last ends at 205, where
// sPanel1 begins, so a new row needs everything below it moved and the client height of 238
// raised.
constexpr ControlForm kForm3Controls[] = {
    {"sDisplayLabel", K::Label, "", "Display:", {23, 23, 115, 13}, -1, A::None, "the display list's caption"},
    {"sDisplayList",
     K::DropDownList,
     "",
     "",
     {23, 39, 145, 21},
     FormIds::DisplayList,
     A::None,
     "display: Primary, then every output by name; picking one makes the program act on it"},
    {"sLabel1", K::Label, "", "Default Frequency:", {23, 67, 115, 13}, -1, A::None, "the list's caption"},
    {"sComboBox1",
     K::DropDownList,
     "",
     "",
     {23, 83, 115, 21},
     FormIds::RateList,
     A::None,
     "the chosen output's rates; picking one stores it as the default rate"},
    {"sLabel2", K::Label, "", "Hz", {142, 87, 20, 13}, -1, A::None, "the unit after the list"},
    {"sLabel3", K::Label, "", "On battery:", {23, 111, 115, 13}, -1, A::None, "the battery list's caption"},
    {"sComboBox2",
     K::DropDownList,
     "",
     "",
     {23, 127, 115, 21},
     FormIds::BatteryRateList,
     A::None,
     "batteryHZ: Off, or the chosen output's rate while on battery with no profile in force; stored at once"},
    {"sLabel4", K::Label, "", "Hz", {142, 131, 20, 13}, -1, A::None, "the unit after the battery list"},
    {"sCheckBox1",
     K::CheckBox,
     "",
     "Check online for new versions",
     {8, 154, 168, 17},
     FormIds::OnlineCheck,
     A::None,
     "online_check: ask the maker's server for a new version once per start"},
    {"sCheckBox2",
     K::CheckBox,
     "",
     "Minimize to tray",
     {8, 171, 168, 17},
     FormIds::TrayCheck,
     A::None,
     "tray: hide to the tray a second after start"},
    {"sCheckBox3",
     K::CheckBox,
     "",
     "Start with the desktop",
     {8, 188, 168, 17},
     FormIds::StartCheck,
     A::None,
     "the system's entry that starts the program with the desktop session"},
    {"sPanel1", K::Panel, "", "", {0, 205, 176, 33}, -1, A::Bottom, "the button bar across the bottom"},
    {"sBitBtn2",
     K::PictureButton,
     "sPanel1",
     "OK",
     {51, 4, 75, 25},
     FormIds::Ok,
     A::None,
     "OK: only closes; every box has already written its state"},
};

// These are plain buttons, so a caption has 75 - 12 = 63 pixels before the window must grow; a
// picture button of the same width leaves 75 - 32 = 43.
constexpr ControlForm kInputQueryControls[] = {
    {"Prompt", K::Label, "", "exe:", {8, 8, 248, 13}, -1, A::None, "the question"},
    {"Edit",
     K::Edit,
     "",
     "notepad.exe",
     {8, 26, 248, 21},
     FormIds::InputText,
     A::None,
     "the answer, all of it selected at first"},
    {"OKButton", K::Button, "", "OK", {100, 58, 75, 25}, FormIds::Ok, A::None, "OK: gives the text as edited"},
    {"CancelButton",
     K::Button,
     "",
     "Cancel",
     {181, 58, 75, 25},
     FormIds::Cancel,
     A::None,
     "Cancel (and Escape, and the close box): gives no text"},
};

// An item with id -1 only opens its submenu; S1 and A1 sit at the top level yet carry commands of
// their own.
constexpr MenuItemForm kMainMenu1[] = {
    {"F1", "", "File", -1, "", "opens its submenu"},
    {"E1", "F1", "E&xit", FormIds::Exit, "exit", "ends the program, the display back at the default rate"},
    {"S1", "", "Options", FormIds::Options, "", "opens the options dialog (TForm3)"},
    {"A1", "", "About", FormIds::About, "", "shows the version and the credits"},
};

// The name Q1 has to stay equal to QuickSwitchMenuItem. The items made under it take ids from
// QuickSwitchFirst to QuickSwitchLast, 300 to 399, which leaves room for 100 rates.
constexpr MenuItemForm kPopupMenu1[] = {
    {"Q1", "", "Switch to >", -1, "", "a submenu rebuilt at each opening: one item per rate, 144Hz"},
    {"E2", "", "Exit", FormIds::TrayExit, "", "ends the program as E1 does"},
};

// Addresses of objects with static storage are constants, so this can be constexpr although the
// windows are defined further down. Raise the 4 along with the list: a larger count without a new
// entry leaves a null pointer at the end.
constexpr std::array<const WindowForm*, 4> kAll = {&MainWindowForm, &FrequencyDialogForm, &OptionsDialogForm,
                                                   &InputQueryForm};

// The room a kind takes around its text, in pixels at 96 dpi: both sides together, and above and below.
Extent Room(ControlKind kind) {
    // A kind that is missing here gets no room around its text, and one missing in HasTextToFit is
    // not measured at all, so a new kind with a caption belongs in both.
    switch (kind) {
        case K::Button:
            return {12, 6};
        case K::PictureButton:
            // The plain button's 12, the picture's 16 and 4 more make 32. A text of 30 x 13
            // therefore needs 62 x 19; the picture's height is not counted.
            return {12 + 16 + 4, 6};
        case K::CheckBox:
            return {13 + 6 + 2, 2};
        case K::GroupBox:
            return {16, 0};
        case K::StatusPanel:
            return {8, 0};
        case K::Label:
        default:
            return {0, 0};
    }
}

bool HasTextToFit(ControlKind kind) {
    switch (kind) {
        case K::Button:
        case K::PictureButton:
        case K::CheckBox:
        case K::GroupBox:
        case K::StatusPanel:
        case K::Label:
            return true;
        // An edit field ends up here although it may hold a text, since that text scrolls and need
        // not fit.
        default:
            return false;
    }
}

// Every edge goes through the same rounding, so that controls that touch still touch and none that were apart
// come to overlap.
int ScaledEdge(int edge, double factor) {
    // The small subtraction absorbs floating-point noise: 100 * 1.1 comes out slightly above 110,
    // and a bare ceil would turn it into 111.
    return static_cast<int>(std::ceil(edge * factor - 1e-9));
}

// The factor that gives `need` room in `given`; a pixel more than the need, since rounding both edges may take
// up to one away.
double Factor(double need, int given) {
    // For a need of 80 in 75 this gives 81 / 75 = 1.08. A button from 4 to 79 then runs from 5 to
    // 86, 81 wide. Without the extra pixel, the rounding of the left edge could leave it narrower
    // than its text. The test for a positive size also keeps a zero width or height out of the
    // division.
    return given > 0 && need > given ? (need + 1) / given : 1;
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it, a const at
// namespace scope would be private to this file. The span only points at the table, which
// therefore needs static storage.
const WindowForm MainWindowForm{"TForm1",
                                "Vantrel",
                                365,
                                232,
                                true,
                                kForm1Controls,
                                "the main window: profiles, log, status; closing it hides it to the tray"};
const WindowForm FrequencyDialogForm{
    "TForm2", "Frequency ", 299, 124, false, kForm2Controls, "the frequency dialog, a fresh one for each Add"};
const WindowForm OptionsDialogForm{"TForm3",
                                   "Options",
                                   176,
                                   238,
                                   false,
                                   kForm3Controls,
                                   "the options dialog, built once at start-up and shown again each time"};
const WindowForm InputQueryForm{"TInputQuery",       "Executable to watch", 264, 92, false,
                                kInputQueryControls, "the input box of Add"};

const std::span<const MenuItemForm> MainMenuForm = kMainMenu1;
const std::span<const MenuItemForm> TrayMenuForm = kPopupMenu1;

std::span<const WindowForm* const> AllForms() {
    return kAll;
}

const ControlForm& FindControl(const WindowForm& window, std::string_view name) {
    // Returns the first match, so a duplicate name would hide the later control. The reference
    // points into the window's own table and lives as long as that table does.
    for (const ControlForm& control : window.Controls) {
        if (control.Name == name) {
            return control;
        }
    }
    throw std::out_of_range("no control " + std::string(name) + " in " + std::string(window.Name));
}

const MenuItemForm& FindMenuItem(std::span<const MenuItemForm> menu, std::string_view name) {
    for (const MenuItemForm& item : menu) {
        if (item.Name == name) {
            return item;
        }
    }
    throw std::out_of_range("no menu item " + std::string(name));
}

std::string_view StatusCaptionText() {
    // The lookup goes by name, so renaming this panel in the table makes the call throw
    // std::out_of_range instead of failing to compile.
    return FindControl(MainWindowForm, "StatusBar1.Panels[0]").Text;
}

std::string_view NoProfileText() {
    return FindControl(MainWindowForm, "StatusBar1.Panels[1]").Text;
}

std::string ShownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // A pair yields one "&" and skips its second half, so "&&&A" becomes "&A". A single
            // "&" is dropped, even as the last character: "E&xit" becomes "Exit".
            if (i + 1 < text.size() && text[i + 1] == '&') {
                shown += '&';
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

Extent TextNeed(const ControlForm& control, const TextMeasure& measure) {
    if (!HasTextToFit(control.Kind) || control.Text.empty()) {
        return {};
    }
    // The accelerator mark is removed before measuring, since it takes no width on screen.
    // `measure` must hold a callable by now; an empty std::function throws here.
    const Extent text = measure(ShownText(control.Text));
    const Extent room = Room(control.Kind);
    return {text.Width + room.Width, text.Height + room.Height};
}

FormFit FitFor(const WindowForm& window, const TextMeasure& measure) {
    // Starts at 1 in both directions, and Factor never returns less, so a window does not shrink
    // for a small font. Controls without a text have a need of 0 and leave the fit as it is.
    FormFit fit;
    for (const ControlForm& control : window.Controls) {
        const Extent need = TextNeed(control, measure);
        fit.X = std::max(fit.X, Factor(need.Width, control.Place.Width));
        fit.Y = std::max(fit.Y, Factor(need.Height, control.Place.Height));
    }
    return fit;
}

FormRect Fitted(const FormRect& place, FormFit fit) {
    const int left = ScaledEdge(place.Left, fit.X);
    const int top = ScaledEdge(place.Top, fit.Y);
    // The far edges are scaled, not the sizes. At 1.05 the list from 29 to 114 becomes 31 to 120,
    // and the group box below starts at 120 as well. Scaling the height alone would give 90 and an
    // end at 121, one pixel into the group box.
    const int right = ScaledEdge(place.Right(), fit.X);
    const int bottom = ScaledEdge(place.Bottom(), fit.Y);
    return {left, top, right - left, bottom - top};
}

FormRect FittedClient(const WindowForm& window, FormFit fit) {
    // Going through Fitted rounds the client's far edges exactly like those of the controls that
    // reach them, so the status bar still ends at the bottom of the window.
    return Fitted(FormRect{0, 0, window.ClientWidth, window.ClientHeight}, fit);
}

namespace {

// The place of `control` in the window's client area, at 96 dpi.
FormRect InWindow(const WindowForm& window, const ControlForm& control) {
    FormRect place = control.Place;
    // Climbs to the window, adding each holder's offset: Memo1 at (2, 15) in GroupBox1 at (0, 114)
    // gives (2, 129). The size stays as it is. A parent name that is not in the window throws from
    // FindControl, and a circle of parents would never end.
    for (std::string_view parent = control.Parent; !parent.empty();) {
        const ControlForm& holder = FindControl(window, parent);
        place.Left += holder.Place.Left;
        place.Top += holder.Place.Top;
        parent = holder.Parent;
    }
    return place;
}

}  // namespace

FormRect FittedPlace(const WindowForm& window, const ControlForm& control, FormFit fit) {
    const FormRect own = Fitted(InWindow(window, control), fit);
    if (control.Parent.empty()) {
        return own;
    }
    const FormRect parent = Fitted(InWindow(window, FindControl(window, control.Parent)), fit);
    // Subtracting the fitted parent turns window coordinates back into the parent's. At 1.08 the
    // status bar, 213 to 232, becomes 231 to 251, 20 high, and its panels get the same 20. Scaled
    // from the bar's own origin, their 19 would round up to 21 and stick out.
    return {own.Left - parent.Left, own.Top - parent.Top, own.Width, own.Height};
}
