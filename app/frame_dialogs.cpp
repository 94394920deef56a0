// The frame's dialog commands: the properties sheet of the selection and
// the filter code selection.
#include "app_context.h"
#include "app_strings.h"
#include "commands.h"
#include "filter_dialog.h"
#include "main_frame.h"
#include "palmdata/palm_types.h"
#include "properties_sheet.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

bool CMainFrame::DialogCommandEnabled(int c, bool* handled) {
    *handled = true;
    if (c == cmd::Properties) return doc_->IsConnected() && !doc_->IsBusyNoWait();
    *handled = false;
    return false;
}

bool CMainFrame::OnDialogCommand(int c) {
    if (c != cmd::Properties) return false;
    PropertiesCommand();
    return true;
}

void CMainFrame::PropertiesCommand() {
    // Copies of every selected row, ".." too: the sheet shows it read-only.
    std::vector<device::RowItem> rows;
    for (int position : view_->SelectedPositions()) {
        if (position < 0 || position >= view_->Model()->rowCount()) continue;
        if (const device::RowItem* row = doc_->FindRowByIndex(view_->Model()->Entry(position).rowIndex))
            rows.push_back(*row);
    }
    if (rows.empty()) return;
    CFileMain sheet(std::move(rows), this);
    if (sheet.exec() != QDialog::Accepted || doc_->IsBusy()) return;
    // The list may have been read again while the sheet was open: only
    // copies whose row is still where it was go to the handheld.
    std::vector<device::RowItem> edited;
    for (const device::RowItem& copy : sheet.Rows()) {
        const device::RowItem* now = doc_->FindRowByIndex(copy.index);
        if (now && now->kind == copy.kind && now->Name() == copy.Name()) edited.push_back(copy);
    }
    if (edited.empty()) return;
    doc_->State().resultList = std::move(edited);
    SetStatusText(str::kStatusUpdate);
    doc_->ApplyAttributes();
}

void CMainFrame::SelectFilterCode(bool creator) {
    const device::SettingRun& history =
        creator ? device::setting::kCreatorHistory : device::setting::kTypeHistory;
    CFilterDlg dialog(*app_, history, FourCharText(creator ? app_->FilterCreator() : app_->FilterType()),
                      this);
    if (dialog.exec() != QDialog::Accepted) return;
    const palm::FourCharCode code = palm::TextToFourChar(PalmBytes(dialog.Code()));
    if (creator)
        app_->SetFilterCreator(code);
    else
        app_->SetFilterType(code);
    UpdateMenus();
}
