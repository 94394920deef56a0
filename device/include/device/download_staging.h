#pragma once
// Downloads whose files a conversion module may replace go through a private
// folder inside the target folder first. Converting deletes the downloaded
// database file; downloaded straight into the target it would have replaced
// a file of that name the user already had, which the conversion would then
// delete. Whatever is still in the private folder goes with it: a failed or
// cancelled download leaves the target folder as it was.
//
//   DownloadStaging staging(target, modulesMayConvert);
//   state.targetFolder = staging.WorkerFolder();
//   ... download, convert each saved file ...
//   kept = staging.MoveOut(kept, /*database=*/kept == saved);

#include <string>

namespace device {

class DownloadStaging {
  public:
    // `target` is the user's folder (with or without a trailing '/'). When
    // `active` is false, or the private folder cannot be made, downloads go
    // to the target itself and MoveOut leaves files where they are.
    DownloadStaging(const std::string& target, bool active);
    ~DownloadStaging();
    DownloadStaging(const DownloadStaging&) = delete;
    DownloadStaging& operator=(const DownloadStaging&) = delete;

    // Whether files are downloaded into the private folder.
    bool Active() const { return !folder_.empty(); }
    // The folder the download worker writes into, ending in '/'.
    std::string WorkerFolder() const;
    const std::string& Target() const { return target_; }

    // Moves a file kept after the conversions into the target folder: the
    // database file itself replaces a file of that name (as every download
    // does); a converted file takes the first free name ("notes (2).TXT")
    // and replaces nothing. Returns the new path, empty when the move
    // failed; a file outside the private folder is left where it is.
    std::string MoveOut(const std::string& kept, bool database);

    // Removes the private folder with what is left in it now.
    void Remove();

  private:
    std::string target_;  // with a trailing '/'
    std::string folder_;  // the private folder, empty when not used
};

// Moves `from` into `folder` under its own name, replacing a file of that
// name; across file systems by a copy. The new path, or empty on failure.
std::string MoveReplacing(const std::string& from, const std::string& folder);

}  // namespace device
