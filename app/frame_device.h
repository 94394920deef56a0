#pragma once
// The frame's device and card commands: device information, card
// information (and label), format, the ROM image, and the copies between
// main memory and the card. Each asks what it needs, starts the document's
// operation and, for the long ones, shows the progress dialog.

#include <QString>
#include <functional>

class CCardInfoDlg;
class CDeviceInfoDlg;
class CMainFrame;
class CRowListDoc;
class CRowListView;

class CDeviceCommands {
  public:
    CDeviceCommands(CMainFrame& frame, CRowListDoc& doc);

    // Whether `command` is one of these.
    static bool Handles(int command);
    // Its enable rule now.
    bool IsEnabled(int command);
    void Run(int command);

    // The questions; the frame sets the real dialogs, tests replace them.
    struct Questions {
        // Runs the filled dialog; QDialog::Accepted when OK was pressed.
        std::function<int(CDeviceInfoDlg&)> deviceInfo;
        std::function<int(CCardInfoDlg&)> cardInfo;
        // Yes to formatting the card.
        std::function<bool()> confirmFormat;
        // The ROM file to write (empty: cancelled), proposing `proposed`.
        std::function<QString(const QString& proposed)> romFile;
    };
    Questions& Ask() { return ask_; }

    // The dialogs filled from the document's data, as the commands show them.
    void FillDeviceInfo(CDeviceInfoDlg& dialog);
    bool FillCardInfo(CCardInfoDlg& dialog);

  private:
    void SetDefaultQuestions();
    void DeviceInformation();
    void CardInformation();
    void FormatCard();
    void RetrieveRom();
    void CopyToCard();
    void CopyToMainMemory();
    CRowListView* View() const;

    CMainFrame& frame_;
    CRowListDoc& doc_;
    Questions ask_;
};
