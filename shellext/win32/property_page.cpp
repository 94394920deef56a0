/*
 * Builds the property sheet page that shows what a database file contains. CreateDatabasePage
 * allocates a PageData and hands it over in the page's lParam; PageProc uses it at WM_INITDIALOG
 * to fill the controls, and PageCallback deletes it when the sheet releases the page. The
 * attribute boxes are created at run time from shellext::kAttributeBoxes, and the same table later
 * says which of them to tick.
 */
#include "property_page.h"

#include <commctrl.h>

#include <new>
#include <string>

#include "module.h"
#include "resource.h"
#include "shellext/database_properties.h"
#include "text.h"

namespace tallowicon {
namespace {

// What a page owns from creation to release.
struct PageData {
    std::filesystem::path file;
    // The page's pszTitle points into this string, so it is kept for as long as the page data.
    std::wstring title;
};

constexpr int kAttributeColumns = 3;
// Dialog units of a check box row and of the frame's margins.
constexpr int kBoxHeightDlu = 10;
constexpr int kFrameMarginDlu = 6;
constexpr int kFrameTopDlu = 11;

void SetText(HWND page, int control, const std::wstring& text) {
    SetDlgItemTextW(page, control, text.c_str());
}

// The attribute boxes, disabled, three to a row inside their frame.
void AddAttributeBoxes(HWND page) {
    HWND frame = GetDlgItem(page, IDC_ATTRIBUTES);
    if (frame == nullptr) return;
    RECT area;
    GetWindowRect(frame, &area);
    // From screen to page coordinates; the 2 maps the rectangle as its two corner points.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&area), 2);
    RECT units = {kFrameMarginDlu, kFrameTopDlu, kBoxHeightDlu, 0};
    MapDialogRect(page, &units);
    const int left = area.left + units.left;
    const int width = (area.right - area.left - 2 * units.left) / kAttributeColumns;
    const auto font = static_cast<WPARAM>(SendMessageW(page, WM_GETFONT, 0, 0));
    int n = 0;
    for (const shellext::AttributeBox& a : shellext::kAttributeBoxes) {
        // Boxes fill the rows from left to right: n = 4 lands in column 1 of row 1, both counted
        // from 0.
        const int x = left + (n % kAttributeColumns) * width;
        const int y = area.top + units.top + (n / kAttributeColumns) * units.right;
        // For a child window the menu argument carries the control id, by which CheckDlgButton
        // finds the box in FillPage.
        HWND box = CreateWindowExW(
            0, L"BUTTON", Widen(a.label).c_str(), WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_AUTOCHECKBOX, x, y,
            width, units.right, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(a.control)),
            ModuleInstance(), nullptr);
        if (box != nullptr) SendMessageW(box, WM_SETFONT, font, FALSE);
        ++n;
    }
}

void FillPage(HWND page, const std::filesystem::path& file) {
    // Comes before the reading, so a file that is no database still shows its boxes, unticked, and
    // the ticking below has boxes to work on.
    AddAttributeBoxes(page);
    const auto p = shellext::ReadDatabaseProperties(file);
    if (!p) return;  // not a database: the page stays empty
    SetText(page, IDC_CREATOR, PalmToWide(p->CreatorText()));
    SetText(page, IDC_CREATOR_HEX, Widen(p->CreatorHex()));
    SetText(page, IDC_TYPE, PalmToWide(p->TypeText()));
    SetText(page, IDC_TYPE_HEX, Widen(p->TypeHex()));
    SetText(page, IDC_NAME, PalmToWide(p->info.Name()));
    SetText(page, IDC_CREATED, LocaleToWide(shellext::PropertiesDate(p->info.created)));
    SetText(page, IDC_MODIFIED, LocaleToWide(shellext::PropertiesDate(p->info.modified)));
    SetText(page, IDC_BACKED_UP, LocaleToWide(shellext::PropertiesDate(p->info.backedUp)));
    for (const shellext::AttributeBox& a : shellext::kAttributeBoxes)
        CheckDlgButton(page, a.control, (p->info.attributes & a.bit) != 0 ? BST_CHECKED : BST_UNCHECKED);
    if (p->application) {
        SetText(page, IDC_APPLICATION, PalmToWide(*p->application));
    } else {
        // Data of an application: no application line.
        ShowWindow(GetDlgItem(page, IDC_APPLICATION_LABEL), SW_HIDE);
        ShowWindow(GetDlgItem(page, IDC_APPLICATION), SW_HIDE);
    }
    SetText(page, IDC_CONTENTS, Widen(p->CountText()));
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    // At WM_INITDIALOG lParam points to the sheet's page structure, whose own lParam is the
    // PageData. Returning FALSE leaves other messages to the default handling.
    if (message != WM_INITDIALOG) return FALSE;
    const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    FillPage(page, reinterpret_cast<const PageData*>(sheetPage->lParam)->file);
    return TRUE;
}

UINT CALLBACK PageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    if (message == PSPCB_RELEASE && page != nullptr) {
        // The release message also comes for a page whose dialog was never opened, which is why
        // the data is freed here and not in PageProc.
        delete reinterpret_cast<PageData*>(page->lParam);
        page->lParam = 0;
    }
    return 1;  // PSPCB_CREATE: let the page be created
}

}  // namespace

HPROPSHEETPAGE CreateDatabasePage(const std::filesystem::path& file) {
    auto* data = new (std::nothrow) PageData{file, Widen(shellext::PropertiesTitle(file))};
    if (data == nullptr) return nullptr;
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    // PSP_USEREFPARENT makes the sheet code count the page in pcRefParent, which holds the DLL in
    // memory while its callbacks may still run. Without PSP_USECALLBACK PageCallback would not be
    // called and the PageData would leak.
    page.dwFlags = PSP_USETITLE | PSP_USEREFPARENT | PSP_USECALLBACK;
    page.hInstance = ModuleInstance();
    page.pszTemplate = MAKEINTRESOURCEW(IDD_PROPERTY_PAGE);
    page.pszTitle = data->title.c_str();
    page.pfnDlgProc = PageProc;
    page.lParam = reinterpret_cast<LPARAM>(data);
    page.pfnCallback = PageCallback;
    page.pcRefParent = PageReferences();
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    if (handle == nullptr) delete data;
    return handle;
}

}  // namespace tallowicon
