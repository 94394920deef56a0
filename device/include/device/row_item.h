#pragma once
// RowItem: one row of the document's list -- a handheld database with its
// DbInfo, a file or folder on an expansion card (also a desktop file that a
// download produced), or the parent-folder entry of a card folder.
//
// Rows are plain values: the document owns its rows, each worker owns the
// rows it puts into the shared lists until the document takes them over
// after WM_WORKER_DONE. Copying a row copies every field.

#include <cstdint>
#include <string>
#include <vector>

#include "palmdata/palm_types.h"

namespace device {

enum class RowKind : std::uint8_t {
    kDatabase = 0,  // a database in the handheld's main memory (RAM or ROM)
    kCardFile = 1,  // a card file or folder, or a desktop file of a download
};

// Card file attribute of a folder (CardFileAttributes "Directory").
inline constexpr std::uint32_t kCardAttrFolder = 0x10;

class RowItem {
  public:
    // An empty database row (all zero, index and sizes -1).
    RowItem();
    // A database row: kind 0, index, totalSize, dataSize, entryCount -1.
    explicit RowItem(const palm::DbInfo& dbInfo);
    // A card row: kind 1, info all zero, dates and sizes -1, appName empty.
    // The parent-folder entry is the card row named ".." with kCardAttrFolder.
    RowItem(std::string cardFileName, std::uint32_t cardFileAttributes);

    // The removal marker a delete worker reports: kind 0, info all zero but
    // the name, dates -1. The document removes the row of that name.
    static RowItem RemovalMarker(const std::string& databaseName);

    // Copies a worker's row onto a document row: every field except
    // dataSize (which the document keeps).
    void AssignFromWorker(const RowItem& workerRow);

    // info.name for a database row, cardName for a card row.
    std::string Name() const;
    bool IsDatabase() const { return kind == RowKind::kDatabase; }
    bool IsFolder() const { return kind == RowKind::kCardFile && (cardAttributes & kCardAttrFolder); }
    bool IsResourceDb() const;  // database attribute 0x0001

    RowKind kind = RowKind::kDatabase;
    bool detailsLoaded = false;        // the details worker has read this row (or found none)
    bool isNew = false;                // added by the last operation
    palm::DbInfo info{};               // database information; all zero for card rows
    std::int32_t index = -1;           // position in the document's list; -1 = not placed
    std::int32_t totalSize = -1;       // bytes; -1 = not known
    std::int32_t dataSize = -1;        // bytes of the data part; -1 = not known
    std::int32_t entryCount = -1;      // records or resources; -1 = not known
    std::uint32_t cardAttributes = 0;  // CardFileAttributes of a card row
    bool hasLocalizedName = false;     // appName came from a language overlay
    std::string cardName;              // card row: name, relative path or full desktop path
    std::string newName;               // typed in the properties dialog; empty = unchanged
    std::string appName;               // application name shown instead of the name
    std::string path;                  // desktop file read from or backed up to, or full card path
};

using RowList = std::vector<RowItem>;

// Desktop file name of a row: the database name with every character other
// than a-z, A-Z, 0-9 replaced by '_', then ".PRC" for a resource database,
// nothing for a query application (launchable data, creator 'clpr', type
// 'pqa '), else ".PDB". A card row keeps its name. Several databases saved
// into one folder take their names from DesktopNames (desktop_names.h):
// two names may give one desktop file name.
std::string DesktopFileName(const RowItem& row);

}  // namespace device
