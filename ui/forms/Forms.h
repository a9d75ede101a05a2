#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

// Every window of the program once, as data: the main window, the two dialogs and the input box, each control
// with its designer name, kind, text, place at 96 dpi and command id. Both front ends build their windows from
// this description, and the layout test holds both to it. It is also the glossary of the designer names: the
// same name means different controls in different windows (sBitBtn1 is Add on MainWindow but Cancel on
// FrequencyDialog).
// Glossary: TForm1 MainWindow, TForm2 FrequencyDialog, TForm3 OptionsDialog, TInputQuery InputBox; menus F1 File,
// E1 Exit, S1 Options, A1 About; tray Q1 "Switch to >" (QuickSwitchMenu), E2 Exit (TrayExitAction).

// What a control is; each front end maps a kind to its own control.
enum class ControlKind {
    Panel,          // a raised panel that holds other controls
    Button,         // a push button without a picture
    PictureButton,  // a push button with a 16 x 16 picture before its caption
    Label,          // one line of text
    DropDownList,   // a choice from a list, no typing
    CheckBox,
    ListBox,   // a single-selection list
    GroupBox,  // a frame with a caption
    Memo,      // multi-line read-only text with a vertical scroll bar
    Edit,      // one line of editable text
    StatusBar,
    StatusPanel,  // one panel of the status bar
};

// How a control follows its parent's size, as the designer's Align property: Top and Bottom keep their height
// across the parent's width; Client takes what the others leave. None keeps the control where it is placed.
enum class Align { None, Top, Bottom, Client };

// A rectangle in pixels at 96 dpi, relative to the parent's client area.
struct FormRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    friend bool operator==(const FormRect&, const FormRect&) = default;
};

struct ControlForm {
    std::string_view Name;  // designer name, unique within its window
    ControlKind Kind;
    std::string_view Parent;  // the designer name of the control it sits on; empty: the window itself
    std::string_view Text;    // caption or text; "&" marks the accelerator letter, "&&" is one "&"
    FormRect Place;
    int Id;  // command id (Win32 control id), -1 for none
    Align Alignment;
    std::string_view About;  // what it is, in a few words
};

struct WindowForm {
    std::string_view Name;     // the window class's designer name (MainWindow); the Win32 window class too
    std::string_view Caption;  // before the start-up sequence adds to it
    int ClientWidth;           // the client area at 96 dpi (below the menu bar, where there is one)
    int ClientHeight;
    bool Resizable;
    std::span<const ControlForm> Controls;  // parents before the controls on them
    std::string_view About;
};

// One item of a menu: a top-level item of the main menu, or an item under the one named by Parent.
struct MenuItemForm {
    std::string_view Name;     // designer name, unique within its menu
    std::string_view Parent;   // the item whose submenu holds it; empty: top level
    std::string_view Text;     // "&" marks the accelerator letter
    int Id;                    // the command id; -1 for an item that only opens its submenu
    std::string_view Picture;  // the picture before the text ("exit": ui/icons/exit.ico); empty: none
    std::string_view About;
};

// The main window's menu bar (MainMenuForm) and the tray icon's menu (TrayMenuForm), parents before the items
// under them.
extern const std::span<const MenuItemForm> MainMenuForm;
extern const std::span<const MenuItemForm> TrayMenuForm;

// The submenu item of the tray menu whose items (one per rate) are made at each opening.
inline constexpr std::string_view QuickSwitchMenuItem = "Q1";

// Command ids; the Win32 front end's controls and menu items carry them.
namespace FormIds {
inline constexpr int Ok = 1;      // the system's IDOK
inline constexpr int Cancel = 2;  // the system's IDCANCEL
inline constexpr int Add = 101;
inline constexpr int Remove = 102;
inline constexpr int ProfileList = 103;
inline constexpr int Log = 104;
inline constexpr int StatusBar = 105;
inline constexpr int LogGroup = 106;
inline constexpr int Panel = 107;
inline constexpr int Exit = 201;
inline constexpr int Options = 202;
inline constexpr int About = 203;
inline constexpr int TrayExit = 210;
inline constexpr int RateList = 110;
inline constexpr int OnlineCheck = 111;
inline constexpr int TrayCheck = 112;
inline constexpr int InputText = 113;
inline constexpr int StartCheck = 114;
inline constexpr int DisplayList = 120;
inline constexpr int BatteryRateList = 121;
inline constexpr int QuickSwitchFirst = 300;  // the items of the quick switch submenu, in order
inline constexpr int QuickSwitchLast = 399;
}  // namespace FormIds

// The windows.
extern const WindowForm MainWindowForm;       // the main window (MainWindow)
extern const WindowForm FrequencyDialogForm;  // the frequency dialog (FrequencyDialog)
extern const WindowForm OptionsDialogForm;    // the options dialog (OptionsDialog)
extern const WindowForm InputQueryForm;       // the input box of Add (InputBox)

// Every window above, in that order.
std::span<const WindowForm* const> AllForms();

// Returns the control named `name` in `window`; throws std::out_of_range when there is none.
const ControlForm& FindControl(const WindowForm& window, std::string_view name);

// Returns the item named `name` of `menu`; throws std::out_of_range when there is none.
const MenuItemForm& FindMenuItem(std::span<const MenuItemForm> menu, std::string_view name);

// The texts the status bar shows before any profile: its caption and the profile panel's text for the default
// rate (core's DefaultRatePanelText).
std::string_view StatusCaptionText();
std::string_view NoProfileText();

// The message shown, titled as the main window, when no web browser opens the download page; the address follows
// on a line of its own, so that the user can copy it.
inline constexpr std::string_view NoBrowserMessage = "No web browser could be opened. The new version is at:";

// Returns `text` as shown: each single "&" dropped, "&&" made one "&".
std::string ShownText(std::string_view text);

// A size in pixels at 96 dpi, fractions kept.
struct Extent {
    double Width = 0;
    double Height = 0;
};

// Measures one line of text in the font in use: its advance and the font's line height, in pixels at 96 dpi.
using TextMeasure = std::function<Extent(std::string_view shownText)>;

// Returns the least size `control` needs to show its text whole in the font `measure` measures: the text and
// the room the kind takes around it (a check box's box, a button's edges and picture). {0, 0} for a control
// without a text to fit (panels, lists, the edit field, whose text scrolls).
Extent TextNeed(const ControlForm& control, const TextMeasure& measure);

// How much a window grows so that every text fits: in each direction the largest ratio of need to place over
// its controls (with a pixel to spare), never below 1. With the font the program asks for both are 1.
struct FormFit {
    double X = 1;
    double Y = 1;
};
FormFit FitFor(const WindowForm& window, const TextMeasure& measure);

// Returns `place` grown by `fit`: each edge is scaled and rounded up, so that controls that touch still touch
// and none that were apart come to overlap.
FormRect Fitted(const FormRect& place, FormFit fit);

// Returns the place of `control` of `window` in its parent, grown by `fit`. The edges are scaled where they lie
// in the window, so that a control stays inside its parent as the parent's own edges round.
FormRect FittedPlace(const WindowForm& window, const ControlForm& control, FormFit fit);

// The window's client size grown by `fit`.
FormRect FittedClient(const WindowForm& window, FormFit fit);
