#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/forms/Forms.h"

// Returns `pixels` at 96 dots per inch scaled to the screen's resolution.
int Scaled(int pixels);

// The font of every window of the program: MS Sans Serif at 8 points; LogFont() is the same face with the East
// European character set, for the event log.
HFONT ProgramFont();
HFONT LogFont();

// Gives `window` and every control in it the program's font.
void UseProgramFont(HWND window);

// Creates a child control at a place given in pixels at 96 dpi.
HWND CreateControl(HWND parent, const char* className, const char* text, DWORD style, int x, int y, int width,
                   int height, int id, DWORD exStyle = 0);

// How much `window` grows so that its texts fit in the program's font as the system draws it.
FormFit FitInProgramFont(const WindowForm& window);

// Creates control `name` of `window` as a child of `parent`, with the form's text and id, at the form's place
// grown by `fit`.
HWND CreateFormControl(HWND parent, const WindowForm& window, std::string_view name, const char* className, DWORD style,
                       FormFit fit, DWORD exStyle = 0);

// The form's place of control `name`, grown by `fit`, in pixels at the screen's resolution.
RECT ScaledPlace(const WindowForm& window, std::string_view name, FormFit fit);

// Registers the window class `name` with `proc` (once per process); the class's windows have the button-face
// background and the program's icon.
void RegisterWindowClass(const char* name, WNDPROC proc);

// The class "TPanel": a raised panel whose controls report to the panel's parent.
inline constexpr char PanelClass[] = "TPanel";
void RegisterPanelClass();

// Returns the outer size of a window with `style` and `exStyle` around a client area of the given size in
// pixels at 96 dpi.
SIZE OuterSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, bool menu = false);

// Centres `window` on the work area of the screen.
void CentreOnScreen(HWND window);

// Shows `dialog` modally over `owner`, with the keyboard focus on `focus`, and runs the event loop until `done`
// turns true. A quit request that arrives meanwhile ends the loop and is passed on to the outer loop.
void RunModal(HWND dialog, HWND owner, const bool& done, HWND focus);

// Returns the text of a control as the bytes of the ANSI code page.
std::string WindowText(HWND window);

// A menu item with a picture (AppendFormMenu) leaves it to the menu's owner window: its WM_MEASUREITEM gives the
// picture's size (16 pixels at 96 dpi) and its WM_DRAWITEM draws it over the menu's own background. Each returns
// false for an item that is not such a picture.
bool MeasureMenuPicture(MEASUREITEMSTRUCT& item);
bool DrawMenuPicture(const DRAWITEMSTRUCT& item);

// The picture `iconId` as a button's icon: 16 pixels at 96 dpi with a clear gap of 4 after it, so that the caption
// beside it keeps its distance; made once per picture and kept for the program's life.
HICON ButtonPicture(int iconId);

// Shows the picture `iconId` before the caption of `button`.
void SetButtonPicture(HWND button, int iconId);

// The resource id of the picture the forms name `picture` ("exit": IDI_EXIT); 0 for none.
int PictureIcon(std::string_view picture);

// The submenus a menu form made, each by the name of the item that opens it.
using FormSubmenus = std::vector<std::pair<std::string_view, HMENU>>;

// Appends to `menu` the items of `form` under `parent` (empty: the top level) in their order, each with its id,
// text and picture; an item that opens a submenu gets one with the items under it, which `made` collects.
void AppendFormMenu(HMENU menu, std::span<const MenuItemForm> form, std::string_view parent, FormSubmenus& made);

// The submenu opened by the item named `name` in `made`; null when there is none.
HMENU FormSubmenu(const FormSubmenus& made, std::string_view name);

// The program's icon at the given size in pixels.
HICON ProgramIcon(int size);
