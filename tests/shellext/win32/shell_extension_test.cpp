// TallowIcon2.dll under wine as the Explorer uses it: registered with
// regsvr32, created with CoCreateInstance, asked for the icons of real
// database files (which must equal the thumbnailer's, see
// icon_fixtures.h) and for its property page, whose fields are read back
// from the page's window.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <prsht.h>

#include <array>
#include <fstream>

#include "com_helpers.h"
#include "icon_fixtures.h"
#include "icon_image.h"
#include "module.h"
#include "registry_key.h"
#include "resource.h"
#include "shell_icon_extension.h"
#include "shellext/database_properties.h"
#include "text.h"

namespace {

using namespace shellext_win_test;
using namespace shellext_test;
using tallowicon::kClsid;
using tallowicon::kClsidText;
using tallowicon::RegistryKey;

const std::wstring kClsidKey = std::wstring(L"CLSID\\") + kClsidText;

// Any failure to open counts as absent, whatever the error code was.
bool ClassKeyExists(const std::wstring& path) {
    RegistryKey key;
    return key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) == ERROR_SUCCESS;
}
// The two kinds of absence come back as different marker texts, so one EXPECT_EQ can tell a
// missing key from a key that lacks the value. A null `name` reads the key's default value.
std::string ClassText(const std::wstring& path, const wchar_t* name = nullptr) {
    RegistryKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) != ERROR_SUCCESS) return "<no key>";
    const auto text = key.Text(name);
    return text ? tallowicon::Narrow(*text) : "<no value>";
}
// A failing ASSERT leaves only this helper; the calling test goes on, with the failure recorded.
void SetClassText(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, path), ERROR_SUCCESS);
    ASSERT_EQ(key.SetText(name, value), ERROR_SUCCESS);
}
// In this list the class id is the name of a value and not of a subkey, hence the lookup by
// kClsidText in a key shared with other extensions.
std::string ApprovedText() {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE,
                 L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                 KEY_READ) != ERROR_SUCCESS)
        return "<no key>";
    const auto text = key.Text(kClsidText);
    return text ? tallowicon::Narrow(*text) : "<no value>";
}
// What earlier runs in the same wine prefix may have left.
void ForgetFileTypes() {
    // Results are ignored on purpose: on a fresh prefix none of these keys exists.
    for (const wchar_t* key :
         {L".prc", L".pdb", L".pqa", L"Palm.Prc", L"OSTRAND.prc", L"OSTRAND.pdb", L"OSTRAND.pqa"})
        tallowicon::DeleteKeyTree(HKEY_CLASSES_ROOT, key);
}

using DllCanUnloadNowFunction = HRESULT(__stdcall*)();
// Asks the copy of the DLL loaded in this process. GetModuleHandleW neither loads it nor adds a
// reference, so asking does not change the answer. A DLL without the export gives E_FAIL, which
// fails comparisons with S_OK and S_FALSE alike.
HRESULT ModuleCanUnload() {
    HMODULE dll = GetModuleHandleW(L"TallowIcon2.dll");
    if (dll == nullptr) return S_OK;  // not even loaded
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types.
    auto can = reinterpret_cast<DllCanUnloadNowFunction>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    return can != nullptr ? can() : E_FAIL;
}

// Runs a whole cycle in one test, because the state after unregistering makes sense only against
// the state set up before: .prc belongs to a foreign type and must get its old icon back, while
// .pdb and .pqa start without keys and must end without them.
TEST(Registration, WritesTheEntriesAndTheUnregistrationRestoresWhatWasThere) {
    ForgetFileTypes();
    // .prc names a file type of another program with an icon of its own;
    // .pdb and .pqa name none.
    SetClassText(L".prc", nullptr, L"Palm.Prc");
    // This is the value that registration has to move to OldDefIcon and unregistration has to put
    // back.
    SetClassText(L"Palm.Prc\\DefaultIcon", nullptr, L"C:\\palm.ico,0");

    ASSERT_EQ(RunRegsvr32(false), 0u);
    // A second registration must not save our own icon as the old one.
    ASSERT_EQ(RunRegsvr32(false), 0u);

    EXPECT_EQ(ApprovedText(), "Palm file icon extension");
    EXPECT_EQ(ClassText(kClsidKey), "TallowShellExt Class");
    EXPECT_EQ(ClassText(kClsidKey + L"\\ProgID"), "TallowIcon2.TallowShellExt.1");
    EXPECT_EQ(ClassText(kClsidKey + L"\\VersionIndependentProgID"), "TallowIcon2.TallowShellExt");
    // equivalent() compares the files and not the text, so a path that is spelled differently but
    // leads to the same DLL still passes.
    EXPECT_TRUE(std::filesystem::equivalent(
        std::filesystem::path(tallowicon::Widen(ClassText(kClsidKey + L"\\InprocServer32"))),
        ExtensionDll()));
    EXPECT_EQ(ClassText(kClsidKey + L"\\InprocServer32", L"ThreadingModel"), "Apartment");
    EXPECT_EQ(ClassText(L"TallowIcon2.TallowShellExt.1\\CLSID"), tallowicon::Narrow(kClsidText));
    EXPECT_EQ(ClassText(L"TallowIcon2.TallowShellExt\\CLSID"), tallowicon::Narrow(kClsidText));

    // Had the second registration saved the icon again, OldDefIcon would now read "%1" and the
    // path to palm.ico would be lost. "%1" makes the shell treat the icon as one that differs from
    // file to file.
    EXPECT_EQ(ClassText(L"Palm.Prc\\DefaultIcon"), "%1");
    EXPECT_EQ(ClassText(L"Palm.Prc\\DefaultIcon", L"OldDefIcon"), "C:\\palm.ico,0");
    EXPECT_EQ(ClassText(L"Palm.Prc\\ShellEx\\IconHandler"), tallowicon::Narrow(kClsidText));
    EXPECT_TRUE(ClassKeyExists(std::wstring(L".prc\\ShellEx\\") + kClsidText));
    // An extension without a type gets one named after itself: .pdb now points to OSTRAND.pdb, and
    // the icon handler hangs on that type.
    for (const wchar_t* extension : {L".pdb", L".pqa"}) {
        const std::wstring type = std::wstring(L"OSTRAND") + extension;
        EXPECT_EQ(ClassText(extension), tallowicon::Narrow(type));
        EXPECT_EQ(ClassText(type + L"\\ShellEx\\IconHandler"), tallowicon::Narrow(kClsidText));
    }
    // OSTRAND.prc is expected too, although .prc itself still names Palm.Prc.
    for (const wchar_t* type : {L"OSTRAND.prc", L"OSTRAND.pdb", L"OSTRAND.pqa"}) {
        EXPECT_TRUE(ClassKeyExists(std::wstring(type) + L"\\shellex\\PropertySheetHandlers\\" + kClsidText));
        EXPECT_EQ(ClassText(std::wstring(type) + L"\\DefaultIcon"), "%1");
    }

    ASSERT_EQ(RunRegsvr32(true), 0u);
    // "<no value>" and not "<no key>": the list is shared with other extensions, so only the one
    // entry may go.
    EXPECT_EQ(ApprovedText(), "<no value>");
    EXPECT_FALSE(ClassKeyExists(kClsidKey));
    EXPECT_FALSE(ClassKeyExists(L"TallowIcon2.TallowShellExt.1"));
    EXPECT_FALSE(ClassKeyExists(L"TallowIcon2.TallowShellExt"));
    // The foreign type must look as it did at the start: same icon, no saved copy, no ShellEx key
    // left on either the type or the extension.
    EXPECT_EQ(ClassText(L".prc"), "Palm.Prc");
    EXPECT_EQ(ClassText(L"Palm.Prc\\DefaultIcon"), "C:\\palm.ico,0");
    EXPECT_EQ(ClassText(L"Palm.Prc\\DefaultIcon", L"OldDefIcon"), "<no value>");
    EXPECT_FALSE(ClassKeyExists(L"Palm.Prc\\ShellEx"));
    EXPECT_FALSE(ClassKeyExists(L".prc\\ShellEx"));
    for (const wchar_t* key : {L".pdb", L".pqa", L"OSTRAND.prc", L"OSTRAND.pdb", L"OSTRAND.pqa"})
        EXPECT_FALSE(ClassKeyExists(key)) << tallowicon::Narrow(key);
    ForgetFileTypes();
}

// The class registered for the tests of the object, and gone afterwards.
class Extension : public ::testing::Test {
  protected:
    // Old file types are cleared first because registration takes another course when an extension
    // already names a type. PropertyPage inherits both suite functions and runs as a suite of its
    // own, so the DLL is registered and unregistered once more for it.
    static void SetUpTestSuite() {
        ForgetFileTypes();
        ASSERT_EQ(RunRegsvr32(false), 0u);
    }
    static void TearDownTestSuite() {
        RunRegsvr32(true);
        ForgetFileTypes();
    }
    // Creation goes through COM and so through the registry entries just written. The apartment is
    // already entered, since apartment_ is built together with the fixture.
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(
            CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object_.Put()));
    }
    // By now the locals of the test body are gone. Once object_ is released as well, nothing may
    // keep the module in use, so a leaked interface, page or factory in any test of the suite
    // shows up here.
    void TearDown() override {
        object_.Reset();
        EXPECT_EQ(ModuleCanUnload(), S_OK) << "something of the DLL is still alive";
    }
    // Put() first releases what `out` held. A failed assertion returns from Query only, so the
    // test itself carries on.
    template <class T>
    void Query(REFIID iid, Ref<T>& out) {
        ASSERT_EQ(object_->QueryInterface(iid, out.Put()), S_OK);
    }

    // Must stay declared before object_: members are destroyed in reverse order, and the object
    // has to be released before CoUninitialize.
    Apartment apartment_;
    Ref<IUnknown> object_;
};

TEST_F(Extension, OffersItsInterfaces) {
    // The class id stands in the list as well: the object answers to it as if it were an interface
    // id.
    const IID* ids[] = {
        &IID_IPersistFile,       &IID_IExtractIconA,     &IID_IExtractIconW, &IID_IShellExtInit,
        &IID_IShellPropSheetExt, &IID_ISupportErrorInfo, &IID_IDispatch,     &kClsid};
    for (const IID* iid : ids) {
        // Declared inside the loop so that each reference is released before the next query.
        Ref<IUnknown> i;
        EXPECT_EQ(object_->QueryInterface(*iid, i.Put()), S_OK);
    }
    Ref<IUnknown> none;
    EXPECT_EQ(object_->QueryInterface(IID_IClassFactory, none.Put()), E_NOINTERFACE);
    // object_ is still alive, so the module must refuse to unload. This is the counterpart of the
    // check in TearDown, which would prove little if the answer were S_OK at all times.
    EXPECT_EQ(ModuleCanUnload(), S_FALSE);

    Ref<ISupportErrorInfo> errors;
    Query(IID_ISupportErrorInfo, errors);
    // The "no" for another interface is S_FALSE, a success code, so a test with SUCCEEDED() could
    // not tell the two answers apart.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(kClsid), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IPersistFile), S_FALSE);
    Ref<IPersistFile> file;
    Query(IID_IPersistFile, file);
    CLSID clsid;
    // Of IPersistFile the other tests use just Load; these two methods must say clearly that they
    // do nothing.
    EXPECT_EQ(file->GetClassID(&clsid), E_NOTIMPL);
    EXPECT_EQ(file->Save(L"x", FALSE), E_NOTIMPL);
}

// The pixels must be those of the picture: transparent where it is, the
// same colour elsewhere.
void ExpectIconIs(HICON icon, const std::filesystem::path& png) {
    // The ASSERTs guard the loop below: it indexes both pixel arrays with one offset, which needs
    // pictures of equal size. They leave only this function.
    shellext::RgbaImage expected;
    ASSERT_TRUE(shellext::ReadRgbaPng(png, expected)) << png;
    IconPixels got;
    ASSERT_TRUE(ReadIcon(icon, got)) << png;
    ASSERT_EQ(got.image.width, expected.width) << png;
    ASSERT_EQ(got.image.height, expected.height) << png;
    // Windows draws such an icon by ANDing the screen with the mask and then XORing the colour, so
    // a set mask bit over a non-black pixel would discolour the background instead of leaving it
    // alone.
    EXPECT_FALSE(got.maskSetWhereColour) << png;
    int differing = 0;
    // Four bytes per pixel, alpha last. Where the expected alpha is 0 only the alpha is compared,
    // because the colour is invisible there: (255,0,0,0) equals (0,0,0,0). Elsewhere all four
    // bytes must match.
    for (std::size_t i = 0; i < expected.pixels.size(); i += 4) {
        const bool clear = expected.pixels[i + 3] == 0;
        const bool same =
            clear ? got.image.pixels[i + 3] == 0
                  : std::equal(&expected.pixels[i], &expected.pixels[i] + 4, &got.image.pixels[i]);
        // Counted, so that a wrong picture gives one message with a number and not one for each
        // pixel.
        if (!same) ++differing;
    }
    EXPECT_EQ(differing, 0) << png;
}

// Owns both handles, since IExtractIcon leaves it to the caller to free the icons it hands out.
struct Icons {
    tallowicon::UniqueIcon large, small;
};

// Follows the order the interfaces require: Load names the file, GetIconLocation answers for it,
// and Extract then draws with the location and index it gave. Failed expectations do not stop the
// function, so the icons may come back empty.
Icons ExtractWide(IUnknown* object, const std::filesystem::path& file) {
    Ref<IPersistFile> persist;
    Ref<IExtractIconW> extract;
    EXPECT_EQ(object->QueryInterface(IID_IPersistFile, persist.Put()), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IExtractIconW, extract.Put()), S_OK);
    Icons icons;
    // EXPECT goes on after a failure, so the pointers have to be checked before they are used.
    if (!persist || !extract) return icons;
    // S_OK is expected for junk and missing files too, as UnreadableFilesGetTheProgramsIcons comes
    // through here: a bad file shows in the icons, not in an error from Load.
    EXPECT_EQ(persist->Load(file.c_str(), STGM_READ), S_OK);
    wchar_t location[MAX_PATH] = L"unchanged";
    int index = -1;
    UINT flags = 0;
    // With GIL_ASYNC the shell asks whether it may have to wait. E_PENDING tells it to ask again
    // from a background thread without that flag, which the next call imitates.
    EXPECT_EQ(extract->GetIconLocation(GIL_ASYNC, location, MAX_PATH, &index, &flags), E_PENDING);
    EXPECT_EQ(extract->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &index, &flags), S_OK);
    // 0x1A is GIL_PERINSTANCE (0x02) + GIL_NOTFILENAME (0x08) + GIL_DONTCACHE (0x10): the icon
    // belongs to this one file, the location is no icon file, so the shell must call Extract, and
    // it should not cache the result.
    EXPECT_EQ(flags, 0x1Au);
    HICON large = nullptr, small = nullptr;
    // The low word is the size of the large icon, the high word that of the small one: 32 and 16
    // pixels.
    EXPECT_EQ(extract->Extract(location, index, &large, &small, MAKELONG(32, 16)), S_OK);
    icons.large.reset(large);
    icons.small.reset(small);
    return icons;
}

TEST_F(Extension, IconsEqualTheThumbnailersPictures) {
    for (const IconFixture& f : kIconFixtures) {
        SCOPED_TRACE(f.file);
        const std::filesystem::path file = IconFixtureFolder() / f.file;
        // One object serves all the fixtures, so each Load must fully replace what the file before
        // it left behind.
        const Icons icons = ExtractWide(object_.Get(), file);
        ExpectIconIs(icons.large.get(), file.string() + "-32.png");
        ExpectIconIs(icons.small.get(), file.string() + "-16.png");
    }
    // The narrow interface draws the same.
    Ref<IExtractIconA> narrow;
    // No Load on this side: the object is the same, so the file loaded last through the wide
    // interface still counts.
    Query(IID_IExtractIconA, narrow);
    char location[MAX_PATH] = "";
    int index = 0;
    UINT flags = 0;
    EXPECT_EQ(narrow->GetIconLocation(GIL_ASYNC, location, MAX_PATH, &index, &flags), E_PENDING);
    EXPECT_EQ(narrow->GetIconLocation(0, location, MAX_PATH, &index, &flags), S_OK);
    EXPECT_EQ(flags, 0x1Au);
    HICON large = nullptr, small = nullptr;
    ASSERT_EQ(narrow->Extract(location, index, &large, &small, MAKELONG(32, 16)), S_OK);
    // Puts the handles under an owner at once, so they are freed however the comparisons end.
    const tallowicon::UniqueIcon ownLarge(large), ownSmall(small);
    // Last loaded: the record database, which has the program's icons.
    ExpectIconIs(large, (IconFixtureFolder() / "memo.pdb").string() + "-32.png");
    ExpectIconIs(small, (IconFixtureFolder() / "memo.pdb").string() + "-16.png");
}

// Three ways to fail: contents that are no database, a database that ends too early, and no file
// at all. Each must end in the same default icons, which are also those of memo.pdb.
TEST_F(Extension, UnreadableFilesGetTheProgramsIcons) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tallowicon_unreadable";
    std::filesystem::create_directories(folder);
    const std::string app = ReadAll(IconFixtureFolder() / "app.prc");
    // The stream is a temporary and closes at the end of the statement, so the file is completely
    // written before the extension opens it.
    std::ofstream(folder / "junk.prc", std::ios::binary) << std::string(300, '\x5a');
    // The beginning stays intact and only the last 30 bytes are missing, so the damage is visible
    // only to a reader that checks the data against the file's end.
    std::ofstream(folder / "cut.prc", std::ios::binary) << app.substr(0, app.size() - 30);
    for (const char* name : {"junk.prc", "cut.prc", "missing.prc"}) {
        SCOPED_TRACE(name);
        const Icons icons = ExtractWide(object_.Get(), folder / name);
        ExpectIconIs(icons.large.get(), (IconFixtureFolder() / "memo.pdb").string() + "-32.png");
        ExpectIconIs(icons.small.get(), (IconFixtureFolder() / "memo.pdb").string() + "-16.png");
    }
    std::filesystem::remove_all(folder);
}

TEST_F(Extension, WithTransparentOffIconsAreOpaqueOnWhite) {
    {
        RegistryKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\orbelan\\TallowIcon"), ERROR_SUCCESS);
        const DWORD off = 0;
        ASSERT_EQ(RegSetValueExW(key.Get(), L"Transparent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                                 sizeof off),
                  ERROR_SUCCESS);
    }
    // object_ was created in SetUp, before the value was written, so this also requires the
    // extension to look the setting up later than at its creation.
    const Icons icons = ExtractWide(object_.Get(), IconFixtureFolder() / "transparent.prc");
    // Removed before the checks: a failing ASSERT below would leave the test and pass the setting
    // on to the tests after it.
    tallowicon::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\orbelan\\TallowIcon");
    for (HICON icon : {icons.large.get(), icons.small.get()}) {
        IconPixels got;
        ASSERT_TRUE(ReadIcon(icon, got));
        bool opaque = true;
        // Starts at 3, the alpha byte of the first pixel, and moves on by one pixel of four bytes.
        for (std::size_t i = 3; i < got.image.pixels.size(); i += 4)
            opaque = opaque && got.image.pixels[i] == 255;
        EXPECT_TRUE(opaque);
        const std::uint8_t* corner = got.image.At(0, 0);
        // The AND of the three colours is 255 only if each of them is: 255 & 255 & 254 gives 254.
        EXPECT_EQ(corner[0] & corner[1] & corner[2], 255);  // white around the picture
    }
}

// The property page in a sheet of its own, as the Explorer shows it.
class Page {
  public:
    // Hands the page over to a real property sheet, which owns it from then on. The address of the
    // parameter is enough for phpage, as the header is read during the call.
    explicit Page(HPROPSHEETPAGE page) {
        PROPSHEETHEADERW header{};
        header.dwSize = sizeof header;
        // Modeless makes PropertySheetW return the window at once; a modal sheet would run its own
        // message loop and block the test until somebody closed it.
        header.dwFlags = PSH_MODELESS | PSH_NOAPPLYNOW;
        header.pszCaption = L"Properties";
        header.nPages = 1;
        header.phpage = &page;
        sheet_ = reinterpret_cast<HWND>(PropertySheetW(&header));
        if (sheet_ != nullptr)
            page_ = reinterpret_cast<HWND>(SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
    }
    // A modeless sheet is destroyed by its creator. The page goes with it, which
    // Extension::TearDown relies on when it asks whether the module can unload.
    ~Page() {
        if (sheet_ != nullptr) DestroyWindow(sheet_);
    }
    // A copy would destroy the same window a second time.
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    HWND Window() const { return page_; }
    // A control the page does not have also reads as "", so an expected empty text does not prove
    // that the control exists. Texts are cut at 511 characters.
    std::string Text(int control) const {
        wchar_t text[512] = L"";
        GetDlgItemTextW(page_, control, text, 512);
        return tallowicon::Narrow(text);
    }
    // IsWindowVisible also looks at the parent windows, so this is true only while the sheet
    // itself is shown.
    bool Shown(int control) const { return IsWindowVisible(GetDlgItem(page_, control)) != FALSE; }
    // The page's title appears only on its tab, so the text is taken from item 0 of the sheet's
    // tab control, the one page there is.
    std::string Title() const {
        HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet_, PSM_GETTABCONTROL, 0, 0));
        wchar_t text[128] = L"";
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return tallowicon::Narrow(text);
    }

  private:
    HWND sheet_ = nullptr;
    HWND page_ = nullptr;
};

// The callback that AddPages calls for each page; the LPARAM carries the caller's vector. TRUE
// accepts the page, and with it the duty to destroy it or give it to a sheet.
BOOL CALLBACK CollectPage(HPROPSHEETPAGE page, LPARAM pages) {
    reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
    return TRUE;
}

class PropertyPage : public Extension {
  protected:
    // The page of `file` as the Explorer asks for it.
    HPROPSHEETPAGE PageOf(const std::filesystem::path& file) {
        // Initialize has to come before AddPages, as it tells the object which file is meant. The
        // interfaces and the data object are released on return, so the page must work without
        // them. The caller owns the page and passes it to Page.
        Ref<IShellExtInit> init;
        Ref<IShellPropSheetExt> sheet;
        Query(IID_IShellExtInit, init);
        Query(IID_IShellPropSheetExt, sheet);
        Ref<IDataObject> data;
        *data.Put() = NewFileListObject({file});
        EXPECT_EQ(init->Initialize(nullptr, data.Get(), nullptr), S_OK);
        std::vector<HPROPSHEETPAGE> pages;
        EXPECT_EQ(sheet->AddPages(CollectPage, reinterpret_cast<LPARAM>(&pages)), S_OK);
        EXPECT_EQ(pages.size(), 1u);
        return pages.empty() ? nullptr : pages[0];
    }
};

TEST_F(PropertyPage, ShowsTheDatabasesFields) {
    const Page page(PageOf(IconFixtureFolder() / "app.prc"));
    ASSERT_NE(page.Window(), nullptr);
    EXPECT_EQ(page.Title(), "app");
    EXPECT_EQ(page.Text(IDC_NAME), "app");
    EXPECT_EQ(page.Text(IDC_CREATOR), "Tst1");
    // The four characters as ASCII codes: T is 54, s 73, t 74 and 1 is 31.
    EXPECT_EQ(page.Text(IDC_CREATOR_HEX), "54737431");
    EXPECT_EQ(page.Text(IDC_TYPE), "appl");
    EXPECT_EQ(page.Text(IDC_TYPE_HEX), "6170706c");
    EXPECT_EQ(page.Text(IDC_APPLICATION), "Sample App (v.2.5)");
    EXPECT_TRUE(page.Shown(IDC_APPLICATION));
    // Two of the five resources are these bitmap files, so their sizes are measured and not
    // written down; the other three have 11, 4 and 4 bytes.
    const std::size_t icons =
        ReadAll(BitmapFixture("d8.palm")).size() + ReadAll(BitmapFixture("d4-rle.palm")).size();
    EXPECT_EQ(page.Text(IDC_CONTENTS), "5 resource(s) (" + std::to_string(11 + 4 + icons + 4) + " byte(s))");
    EXPECT_NE(page.Text(IDC_CREATED), "");
    EXPECT_NE(page.Text(IDC_MODIFIED), "");
    EXPECT_EQ(page.Text(IDC_BACKED_UP), "");  // never backed up
    for (const shellext::AttributeBox& a : shellext::kAttributeBoxes) {
        SCOPED_TRACE(a.label);
        HWND box = GetDlgItem(page.Window(), a.control);
        ASSERT_NE(box, nullptr);
        // The boxes only display the attributes, so they must exist but not react to clicks.
        EXPECT_FALSE(IsWindowEnabled(box));
        EXPECT_EQ(page.Text(a.control), a.label);
        // Exactly these two bits are set in app.prc; every other box must stay unchecked, which
        // catches a box tied to the wrong bit.
        const bool set = a.bit == palm::kDbAttrResource || a.bit == palm::kDbAttrBackup;
        EXPECT_EQ(IsDlgButtonChecked(page.Window(), a.control), set ? BST_CHECKED : BST_UNCHECKED);
    }
}

TEST_F(PropertyPage, ApplicationLineOfQueryApplicationsAndNoneForData) {
    {
        // The inner block destroys this sheet before the next one is opened on the same object.
        const Page page(PageOf(IconFixtureFolder() / "clip.pqa"));
        EXPECT_EQ(page.Text(IDC_APPLICATION), "Web Clip (v.1.2)");
        EXPECT_EQ(page.Text(IDC_CONTENTS), "1 record(s) (4 byte(s))");
    }
    const Page page(PageOf(IconFixtureFolder() / "memo.pdb"));
    EXPECT_EQ(page.Text(IDC_NAME), "MemoDB");
    // The line disappears together with its label, not just its text.
    EXPECT_FALSE(page.Shown(IDC_APPLICATION));
    EXPECT_FALSE(page.Shown(IDC_APPLICATION_LABEL));
    EXPECT_EQ(page.Text(IDC_CONTENTS), "2 record(s) (16 byte(s))");
}

TEST_F(PropertyPage, LongNamesAndUnreadableFiles) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tallowicon_page";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(IconFixtureFolder() / "app.prc", folder / "AVeryLongApplicationFileName.prc",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "junk.prc", std::ios::binary) << "no database";
    {
        const Page page(PageOf(folder / "AVeryLongApplicationFileName.prc"));
        // The title comes from the file's name and not from the database's, and is cut to 24
        // characters: the name without its extension has 28.
        EXPECT_EQ(page.Title(), "AVeryLongApplicationFile");
    }
    {
        // An unreadable file still gets its page, with empty fields, rather than an error.
        const Page page(PageOf(folder / "junk.prc"));
        ASSERT_NE(page.Window(), nullptr);
        for (int control : {IDC_NAME, IDC_CREATOR, IDC_TYPE, IDC_CONTENTS, IDC_APPLICATION})
            EXPECT_EQ(page.Text(control), "") << control;
    }
    std::filesystem::remove_all(folder);

    // No file list: no page.
    Ref<IShellExtInit> init;
    Query(IID_IShellExtInit, init);
    Ref<IDataObject> data;
    *data.Put() = NewFileListObject({}, /*withFileList=*/false);
    // A data object without CF_HDROP and no data object at all are refused with the same code.
    EXPECT_EQ(init->Initialize(nullptr, data.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
}

// Names reach the extension in UTF-16: characters outside any code page
// must still find the file.
TEST_F(PropertyPage, NamesOutsideTheCodePage) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"tallowicon_\u263A";
    std::filesystem::create_directories(folder);
    // An umlaut, a symbol and Japanese characters in one name, so that no usual ANSI code page can
    // hold all of it and a detour through narrow text would lose the file.
    const std::filesystem::path file = folder / L"\u00C4pfel \u2603 \u65E5\u672C.prc";
    std::filesystem::copy_file(IconFixtureFolder() / "app.prc", file,
                               std::filesystem::copy_options::overwrite_existing);
    {
        const Icons icons = ExtractWide(object_.Get(), file);
        ExpectIconIs(icons.large.get(), (IconFixtureFolder() / "app.prc").string() + "-32.png");
    }
    {
        const Page page(PageOf(file));
        // The same name as UTF-8 bytes: C3 84 is U+00C4, E2 98 83 is U+2603, and the last six
        // bytes are U+65E5 and U+672C.
        EXPECT_EQ(page.Title(), "\xC3\x84pfel \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC");
        EXPECT_EQ(page.Text(IDC_NAME), "app");
    }
    std::filesystem::remove_all(folder);
}

TEST_F(PropertyPage, ARefusedPageIsDestroyed) {
    Ref<IShellExtInit> init;
    Ref<IShellPropSheetExt> sheet;
    Query(IID_IShellExtInit, init);
    Query(IID_IShellPropSheetExt, sheet);
    Ref<IDataObject> data;
    *data.Put() = NewFileListObject({IconFixtureFolder() / "app.prc"});
    ASSERT_EQ(init->Initialize(nullptr, data.Get(), nullptr), S_OK);
    // Returning FALSE leaves the page with the extension, which must destroy it itself. AddPages
    // still reports S_OK. The lambda captures nothing, so it converts to the plain function
    // pointer that AddPages takes.
    auto refuse = [](HPROPSHEETPAGE, LPARAM) -> BOOL { return FALSE; };
    EXPECT_EQ(sheet->AddPages(refuse, 0), S_OK);
    // TearDown checks that the module holds no page.
}

}  // namespace
