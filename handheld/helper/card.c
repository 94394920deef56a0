/* The card actions through the handheld's VFS Manager. Each answers with
 * the answer block of the desktop link's card request of the same number. */

#include "helper.h"
#include "hh/text.h"

/* Carries out one decoded card request per call: CardPerform makes sure the VFS Manager is there,
   picks the handler by action code, and the handler calls the system and writes its values into
   the caller's hh_writer. The result code travels separately, as the return value. When it is an
   error, HandleCall restarts the writer and lets CardFailedAnswer fill in what the action still
   owes. Nothing is remembered here between calls: file references and listing positions go out in
   the answer and come back in later requests. */
#define MAX_VOLUMES 16
#define LABEL_ROOM 256
#define NAME_ROOM 256
#define COPY_BLOCK 4096

/* Asks for feature 0 of the creator, which a system extension registers when it is present. Only
   its existence matters, so the version is dropped. */
static Boolean HasFeature(UInt32 creator) {
    UInt32 version = 0;
    return FtrGet(creator, 0, &version) == errNone;
}

static Err VolumeEnumerate(hh_writer* w) {
    UInt16 refs[MAX_VOLUMES];
    UInt16 count = 0;
    UInt32 iterator = vfsIteratorStart;
    /* The iterator is moved on by each call until it reaches the stop value. Volumes beyond the
       sixteenth are left out, and a failing call just ends the table, so a handheld without a card
       answers with an empty table and errNone. */
    while (iterator != vfsIteratorStop && count < MAX_VOLUMES) {
        UInt16 ref = 0;
        if (VFSVolumeEnumerate(&ref, &iterator) != errNone) break;
        refs[count++] = ref;
    }
    hh_answer_volumes(w, refs, count);
    return errNone;
}

static Err VolumeInfo(UInt16 volume, hh_writer* w) {
    VolumeInfoType v;
    hh_volume_info info;
    Err err;
    /* Fields the file system does not fill in go out as zero instead of stack contents. */
    MemSet(&v, sizeof v, 0);
    err = VFSVolumeInfo(volume, &v);
    if (err) return err;
    info.attributes = v.attributes;
    info.fs_type = v.fsType;
    info.fs_creator = v.fsCreator;
    info.mount_class = v.mountClass;
    info.slot_lib_ref = v.slotLibRefNum;
    info.slot_ref = v.slotRefNum;
    info.media_type = v.mediaType;
    info.reserved = v.reserved;
    hh_answer_volume_info(w, &info);
    return errNone;
}

static Err VolumeLabel(UInt16 volume, hh_writer* w) {
    char label[LABEL_ROOM];
    Err err;
    label[0] = 0;
    err = VFSVolumeGetLabel(volume, label, sizeof label);
    if (err) return err;
    /* Together with the zero set before the call, this keeps the label terminated whatever the
       call wrote; at most 255 characters go out. */
    label[LABEL_ROOM - 1] = 0;
    hh_write_text(w, label);
    return errNone;
}

static Err VolumeSize(UInt16 volume, hh_writer* w) {
    UInt32 used = 0, total = 0;
    Err err = VFSVolumeSize(volume, &used, &total);
    if (err) return err;
    /* The order is part of the answer: used bytes first, then the total. */
    hh_write32(w, used);
    hh_write32(w, total);
    return errNone;
}

static Err VolumeFormat(const hh_request* req) {
    VFSSlotMountParamType mount;
    /* Formatting addresses a slot, so it needs the Expansion Manager on top of the VFS Manager
       that CardPerform has already checked. */
    if (!HasFeature(sysFileCExpansionMgr)) return expErrUnsupportedOperation;
    /* The mount block is 12 bytes: volume at 0, reserved at 2, class at 4 (32 bits), slot library
       at 8 and slot at 10. */
    mount.volRefNum = hh_get16(req->mount);
    mount.reserved = hh_get16(req->mount + 2);
    mount.mountClass = hh_get32(req->mount + 4);
    mount.slotLibRefNum = hh_get16(req->mount + 8);
    mount.slotRefNum = hh_get16(req->mount + 10);
    return VFSVolumeFormat(req->format_flags, req->fs_lib_ref, &mount);
}

static Err FileOpen(const hh_request* req, hh_writer* w) {
    FileRef ref = 0;
    Err err = VFSFileOpen(req->volume, req->path, req->mode, &ref);
    if (err) return err;
    /* The file stays open after this call. The desktop sends the reference back as req->ref and
       has to end with HH_ACT_FILE_CLOSE. */
    hh_write32(w, ref);
    return errNone;
}

static Err FileWrite(const hh_request* req, hh_writer* w) {
    UInt32 written = 0;
    /* A write of length 0 makes no system call and answers 0 bytes written. */
    Err err = req->length ? VFSFileWrite(req->ref, req->length, req->data, &written) : errNone;
    if (err) return err;
    /* The desktop counts every chunk as written whole. */
    if (written != req->length) return vfsErrFileGeneric;
    hh_write32(w, written);
    return errNone;
}

static Err FileRead(const hh_request* req, hh_writer* w) {
    UInt32 got = 0;
    /* Reserves the data's place inside the answer, so the file is read straight into it without a
       second buffer. HandleCall has already lowered req->length if only a smaller buffer could be
       had. */
    UInt8* data = hh_answer_read_begin(w, req->length);
    Err err;
    if (!data) return sysErrBufTooSmall;
    err = req->length ? VFSFileRead(req->ref, req->length, data, &got) : errNone;
    /* The end of the file is no failure: what came before it is delivered. */
    if (err == vfsErrFileEOF) err = errNone;
    if (err) return err;
    /* Records the bytes really read: asked for 4096 with 1000 left in the file, the answer holds
       1000 and the result is errNone. A read at the very end gives 0 bytes, also without an error. */
    hh_answer_read_end(w, got);
    return errNone;
}

static Err FolderEnumerate(const hh_request* req, hh_writer* w) {
    char name[NAME_ROOM];
    FileInfoType info;
    /* The request's value is the position to go on from, and the answer returns the position
       reached, so a long folder is listed over several calls. */
    UInt32 iterator = req->value;
    UInt32 count = 0;
    Err err = errNone;
    hh_answer_listing_begin(w);
    /* Room is checked before asking for an entry, because the call moves the iterator past the
       entry it returns. */
    while (iterator != vfsIteratorStop && hh_answer_listing_has_room(w)) {
        info.attributes = 0;
        /* The buffer and its size are given afresh for each entry, and the emptied name keeps an
           earlier entry's name from showing through. */
        info.nameP = name;
        info.nameBufLen = sizeof name;
        name[0] = 0;
        err = VFSDirEntryEnumerate(req->ref, &iterator, &info);
        if (err) break;
        name[NAME_ROOM - 1] = 0;
        if (!hh_answer_listing_add(w, info.attributes, name)) break;
        ++count;
    }
    /* A failure after some entries ends the listing with what was listed. */
    if (err && count == 0) return err;
    /* If the fourth entry fails, the three before it are sent with the stop value, so the desktop
       does not ask again from a failing position. */
    hh_answer_listing_end(w, err ? vfsIteratorStop : iterator, count);
    return errNone;
}

/* Writes the value only on success; a failed call leaves the answer empty and passes its error on. */
static Err U32Answer(Err err, UInt32 value, hh_writer* w) {
    if (!err) hh_write32(w, value);
    return err;
}

static Boolean Exists(UInt16 volume, const char* path) {
    FileRef ref;
    /* The reference is needed only for the test and is closed at once. */
    if (VFSFileOpen(volume, path, vfsModeRead, &ref) != errNone) return false;
    VFSFileClose(ref);
    return true;
}

/* Move into another folder: copies the file to the new path and leaves the
 * source, which the desktop deletes itself once the copy is there. An
 * existing destination is never overwritten; a copy that fails half-way is
 * removed again. */
static Err Move(const hh_request* req) {
    FileRef from = 0, to = 0;
    UInt32 attributes = 0;
    UInt8* block;
    Err err;
    if (Exists(req->volume, req->text)) return vfsErrFileAlreadyExists;
    err = VFSFileOpen(req->volume, req->path, vfsModeRead, &from);
    if (err) return err;
    /* Read before copying for two uses: to refuse a folder, and to give the copy the same
       attributes at the end. */
    VFSFileGetAttributes(from, &attributes);
    if (attributes & vfsFileAttrDirectory) {
        VFSFileClose(from);
        return vfsErrIsADirectory;
    }
    /* Taken from the heap because a handheld's stack is too small for a block of 4096 bytes. */
    block = (UInt8*)MemPtrNew(COPY_BLOCK);
    if (!block) {
        VFSFileClose(from);
        return memErrNotEnoughSpace;
    }
    err = VFSFileCreate(req->volume, req->text);
    if (!err) err = VFSFileOpen(req->volume, req->text, vfsModeReadWrite, &to);
    while (!err) {
        UInt32 got = 0, written = 0;
        Err readErr = VFSFileRead(from, COPY_BLOCK, block, &got);
        /* The end of the file is kept out of err, since the last block may arrive together with it
           and must still be written. A file of 10000 bytes goes over as 4096, 4096 and 1808, and
           the loop then leaves with err still clear. */
        if (readErr && readErr != vfsErrFileEOF) err = readErr;
        if (!err && got) err = VFSFileWrite(to, got, block, &written);
        /* A short write counts as a failure, for instance on a full card, so a truncated copy is
           never reported as done. */
        if (!err && written != got) err = vfsErrFileGeneric;
        if (readErr == vfsErrFileEOF || got == 0) break;
    }
    /* Both files are closed before any deletion, as the VFS Manager refuses to delete an open
       file. */
    if (to) VFSFileClose(to);
    VFSFileClose(from);
    MemPtrFree(block);
    if (err) {
        /* The reference keeps its value after closing and here only tells that the destination had
           been opened. When the creation failed it is 0 and nothing is deleted. */
        if (to) VFSFileDelete(req->volume, req->text);
        return err;
    }
    /* Set last, through a new opening, because a read-only attribute could block the writing. A
       failure here does not undo the finished copy. */
    if (attributes) {
        if (VFSFileOpen(req->volume, req->text, vfsModeReadWrite, &to) == errNone) {
            VFSFileSetAttributes(to, attributes);
            VFSFileClose(to);
        }
    }
    return errNone;
}

static Err ImportDatabase(const hh_request* req, hh_writer* w) {
    UInt16 card = 0;
    LocalID id = 0;
    Err err = VFSImportDatabaseFromFile(req->volume, req->path, &card, &id);
    if (err) return err;
    /* The answer is the card number in 16 bits followed by the database's local ID in 32. */
    hh_write16(w, card);
    hh_write32(w, id);
    return errNone;
}

/* Actions whose handler takes no writer answer with the result code alone. The meaning of
   req->value depends on the action: attributes, a new file size, a listing position or, for an
   export, the database's local ID. */
Err CardPerform(const hh_request* req, hh_writer* w) {
    UInt32 value = 0;
    Err err;
    /* Has to come before the switch, since every action below relies on VFS calls that a system
       without the manager does not offer. */
    if (!HasFeature(sysFileCVFSMgr)) return vfsErrUnimplemented;
    switch (req->action) {
        case HH_ACT_VOLUME_ENUMERATE:
            return VolumeEnumerate(w);
        case HH_ACT_VOLUME_INFO:
            return VolumeInfo(req->volume, w);
        case HH_ACT_VOLUME_GET_LABEL:
            return VolumeLabel(req->volume, w);
        case HH_ACT_VOLUME_SET_LABEL:
            return VFSVolumeSetLabel(req->volume, req->text);
        case HH_ACT_VOLUME_SIZE:
            return VolumeSize(req->volume, w);
        case HH_ACT_VOLUME_FORMAT:
            return VolumeFormat(req);
        case HH_ACT_FILE_CREATE:
            return VFSFileCreate(req->volume, req->path);
        case HH_ACT_FILE_OPEN:
            return FileOpen(req, w);
        case HH_ACT_FILE_CLOSE:
            return VFSFileClose(req->ref);
        case HH_ACT_FILE_WRITE:
            return FileWrite(req, w);
        case HH_ACT_FILE_READ:
            return FileRead(req, w);
        case HH_ACT_FILE_DELETE:
            return VFSFileDelete(req->volume, req->path);
        case HH_ACT_FILE_RENAME:
            return VFSFileRename(req->volume, req->path, req->text);
        case HH_ACT_FILE_SET_ATTRIBUTES:
            return VFSFileSetAttributes(req->ref, req->value);
        case HH_ACT_FILE_GET_DATE:
            /* The call first, then its value: the order in which a call's
             * arguments are worked out is the compiler's. */
            err = VFSFileGetDate(req->ref, req->which, &value);
            return U32Answer(err, value, w);
        case HH_ACT_FILE_SIZE:
            err = VFSFileSize(req->ref, &value);
            return U32Answer(err, value, w);
        case HH_ACT_FILE_RESIZE:
            return VFSFileResize(req->ref, req->value);
        case HH_ACT_FOLDER_CREATE:
            return VFSDirCreate(req->volume, req->path);
        case HH_ACT_FOLDER_ENUMERATE:
            return FolderEnumerate(req, w);
        case HH_ACT_IMPORT_DB:
            return ImportDatabase(req, w);
        case HH_ACT_EXPORT_DB:
            return VFSExportDatabaseToFile(req->volume, req->path, req->card, req->value);
        case HH_ACT_MOVE:
            return Move(req);
        default:
            /* An action code that is not a card action ends here without any system call. */
            return sysErrParamErr;
    }
}

void CardFailedAnswer(const hh_request* req, hh_writer* w) {
    /* The desktop reads a listing's answer whatever the result: an empty
     * listing that stops. */
    if (req->action == HH_ACT_FOLDER_ENUMERATE) {
        /* Expects a freshly started writer, as HandleCall provides, so that entries listed before
           the failure do not remain in front of this header. Other actions add nothing. */
        hh_answer_listing_begin(w);
        hh_answer_listing_end(w, vfsIteratorStop, 0);
    }
}
