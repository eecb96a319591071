// The mirror itself: walks the source tree and makes the destination match it
// as the options ask, counting what it did.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mirror/checksums.h"
#include "mirror/crew.h"
#include "mirror/folder.h"
#include "mirror/holding.h"
#include "mirror/list_ahead.h"
#include "mirror/name_index.h"
#include "mirror/options.h"
#include "mirror/writeback.h"

namespace mirror {

struct Counts {
  std::int64_t total = 0, copied = 0, skipped = 0, mismatch = 0, failed = 0, extras = 0;
};

struct Summary {
  Counts folders, files, bytes;
  // What the run says besides its counts, a line each.
  std::vector<std::string> notes;
  // The guard held back the removal of the extras.
  bool guarded = false;
  // robocopy's bits: 1 files copied, 2 extras seen, 8 failures (and a guarded run).
  int ExitCode() const;
};

// A run that cannot start (a source that is not a folder, a destination that
// cannot be made); robocopy's exit code 16.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name a copy of `name` is written under until complete. It depends on the
// source's size and time, so that /Z can tell the leftover of an interrupted
// copy of the same file.
std::string TemporaryName(const std::string& name, std::int64_t size, FileTime mtime);
bool IsTemporaryName(const std::string& name);

// Whether a destination file's modification time `destination` stands for the
// source's `source`, on a file system that keeps times as `keeping`: equal, or
// the source's cut down to the file system's step. fatTimes (/FFT): on FAT,
// times within 2 seconds are equal, whichever way its driver rounds. A source
// time that a FAT or exFAT destination cannot store (before 1980, after 2107)
// is equal to whatever it stored.
bool SameTimes(FileTime destination, FileTime source, TimeKeeping keeping, bool fatTimes);

class Mirror {
 public:
  // Errors go to `errors`, one line each, naming the path and the OS message:
  // "ERROR : <action> <path> : <reason>". The program that runs the tool reads
  // these lines; a file open for writing by another program is
  // "ERROR : File In Use <path> : <reason>", which it tells apart. What is
  // held goes to `out`, a line per file.
  Mirror(const Options& options, std::ostream& errors, std::ostream& out);
  Summary Run();

 private:
  struct Copy {
    const Entry* file;
    bool replaces;               // something of that name is in the destination
    std::int64_t replacedSize;  // its size
  };
  // A folder's entries, or why they could not be listed.
  struct Listing {
    std::vector<Entry> entries;
    std::error_code error;
    // A destination folder's entries by name, made on the thread that listed
    // them rather than on the walk's.
    std::optional<NameIndex> index;
    // A source folder's: whether two of its names may differ only in letter
    // case, told on the thread that listed them.
    bool caseTwins = false;
  };
  // Which tree a folder is in: the source's links are followed, and the
  // destination's entries are found by name.
  enum class Side { Source, Destination };
  // A subfolder opened and listed ahead of the walk; `folder` is empty when
  // it could not be opened, and `error` says why.
  struct Opened {
    std::optional<Folder> folder;
    std::error_code error;
    Listing listing;
  };
  // The listings of a subfolder of both trees, under way; none for the
  // destination's when it holds no folder of that name.
  struct Ahead {
    ListAhead::Ticket<Opened> source;
    std::optional<ListAhead::Ticket<Opened>> destination;
  };
  // The roots; throw FatalError.
  Folder OpenSource() const;
  Folder OpenDestination() const;
  // After the walk: flushes what the run wrote (`error`: a flush during the
  // run failed), reads the copies back and saves the list.
  void FinishRun(const Folder& destination, std::error_code error);
  // Notes that the run writes in `folder`, so that its file system is flushed.
  void Wrote(const Folder& folder);
  // A folder's source entries paired with the destination's of the same
  // name, and which of the destination's are wanted: every other is an extra.
  struct Pairing {
    Pairing(const Listing& source, const Listing& destination);
    const Entry* Held(const Entry& sourceEntry) const;  // the destination's entry of that name, or null
    void Want(std::string_view name);
    void WantSame(const Entry& sourceEntry);
    const std::vector<Entry>& sourceEntries;
    const std::vector<Entry>& destinationEntries;
    const NameIndex& index;                 // of destinationEntries
    const std::vector<size_t> counterpart;  // by source entry: its destination entry, looked up once
    std::vector<char> wanted;               // by destination entry
  };
  // Sorts a folder's source entries into the files and folders to mirror,
  // reporting those that cannot be, and marks what they want kept.
  void SortSource(const Folder& source, Pairing& pairs, bool root, bool lostAndFound, const std::string& sourcePath,
                  std::vector<const Entry*>& files, std::vector<const Entry*>& folders);
  // Starts listing `folders` of both trees ahead of the walk.
  std::vector<Ahead> StartListings(const Folder& source, const Folder& destination, const Pairing& pairs,
                                   const std::vector<const Entry*>& folders);
  static Listing ListOf(const Folder& folder, Side side);
  static Opened OpenAndList(const Folder& parent, const std::string& name, Side side);
  // sourcePath and path: the two folders' paths, for the failure lines.
  void MirrorFolder(const Folder& source, const Folder& destination, Listing sourceListing, Listing destinationListing,
                    const std::string& sourcePath, const std::string& path);
  // Leaves out of `files` and `folders` every source entry whose name the
  // destination folder takes for another's (letter case), but one. Only for a
  // listing with caseTwins.
  void LeaveCaseClashes(const Folder& destination, const NameIndex& held, std::vector<const Entry*>& files,
                        std::vector<const Entry*>& folders, const std::string& sourcePath);
  // Decides whether `file` needs copying (clearing an entry of the other kind
  // in the way) and adds it to `copies`.
  void CopyFile(const Folder& destination, const Entry& file, const Entry* existing, const std::string& path,
                std::vector<Copy>& copies);
  void CopyAll(const Folder& source, const Folder& destination, const std::vector<Copy>& files,
               const std::string& sourcePath, const std::string& path);
  // One of CopyAll's copies, its retries and its failure lines; `lock`
  // guards the counts and the list.
  // True when the copy was put in place.
  bool CopyOne(const Folder& source, const Folder& destination, const Copy& copy, const std::string& sourcePath,
               const std::string& path, std::mutex& lock);
  // Holds the file that `copy` replaces by a second name before it is
  // replaced; Refused (reported) when it cannot be, and the copy is not made.
  enum class Replaced { Absent, Linked, Moved, Refused };
  Replaced HoldReplaced(const Folder& destination, const Copy& copy, const std::string& path, std::mutex& lock);
  void MirrorSubfolder(const Folder& destination, const Entry& folder, const Entry* existing, Ahead ahead,
                       const std::string& sourcePath, const std::string& path);
  // Makes, finds or clears the way for the destination's folder of source
  // folder `folder` in `path`; false when it is not to be filled (reported).
  bool PlaceFolder(const Folder& destination, const Entry& folder, const Entry* existing, const std::string& path);
  // Gives the destination's entry `existing` of folder `folder` the bits
  // `wanted` where they differ, as its source's change (path: `target`).
  void KeepPermissions(const Folder& folder, const Entry& existing, std::uint32_t wanted, const std::string& target,
                       Counts& counts);
  void KeepRootPermissions(const Folder& source, const Folder& destination);
  static Identity IdOf(const Folder& folder);
  // Why the source folder `opened` is not to be walked (or a followed link's
  // file in it not copied), or null. linked: reached through a link.
  const char* Refusal(const Folder& opened, bool linked);
  // Reports and counts the source's file link `file` when it leads into the
  // destination or onto a pseudo file system; false when it may be copied.
  bool RefusedFileLink(const Folder& source, const Entry& file, const std::string& sourcePath);
  // Counts a folder's extras and notes them for removal at the end of the
  // run; files and folders: the source's mirrored there.
  void NoteExtras(const Folder& destination, const Pairing& pairs, const std::vector<const Entry*>& files,
                  const std::vector<const Entry*>& folders, const std::string& path);
  // Counts an extra, and removes it `now` or notes it for the end of the run.
  void Extra(const Folder& destination, const Entry& entry, const std::string& path, bool now);
  // After every copy: removes (or holds) the extras noted, unless the guard
  // finds that they are most of the destination.
  void RemoveExtras(const Folder& destination);
  void RemoveExtra(const Folder& folder, const Entry& entry, const std::string& path);
  // Whether the guard holds the removal back (reported).
  bool Guarded(const Folder& destination);
  // Holds or removes file (or link) `entry` of destination folder `folder`
  // at `path`; throws std::system_error.
  void Discard(const Folder& folder, const std::string& path, const Entry& entry);
  // The failure line's action for a file that could not be discarded.
  const char* Discarding(const char* removing) const { return holding_ ? "Holding File" : removing; }
  // A destination folder's path below the destination, '/' separated, "" for its root.
  std::string Relative(const std::string& path) const;
  // Removes a destination folder's tree except what the exclusions keep.
  // Returns false when something was kept or could not be removed.
  bool PurgeTree(const Folder& parent, const std::string& name, const std::string& path);
  bool Kept(const Entry& destinationEntry) const;
  // How the file system of `device`, which holds `folder`, keeps times; asked once per device.
  TimeKeeping TimesOn(const Folder& folder, std::uint64_t device);
  void Report(const std::string& what, const std::string& path, const std::error_code& error);
  // A source entry that is not a regular file: one failure line naming it.
  void NotCopied(const std::string& sourcePath);
  // After a failed flush: removes the files this run put in place.
  void ForgetWritten(const Folder& destination);
  // After the run's flush: reads back from the disk each copy not yet read
  // back, and removes those that differ from their source.
  void VerifyWritten(const Folder& destination);
  // The destination's checksum list, read when first needed.
  ChecksumList& Checksums();
  // Writes the list back when the run changed it, or a stopped run may have.
  void SaveChecksums(const Folder& destination);
  // The destination's folder for the list, made if missing, with OwnFolderBits.
  static Folder OwnFolder(const Folder& destination);
  // The permission bits of that folder: no more readable than the root's.
  static std::uint32_t OwnFolderBits(const Folder& destination);
  // The list's name for file `name` of destination folder `folder`.
  std::string Listed(const std::string& folder, const std::string& name) const;

  const Options& options_;
  std::ostream& errors_;
  std::ostream& out_;
  std::optional<Holding> holding_;  // during a run with /HOLD
  struct PendingExtra {
    std::string path;  // its folder's
    Entry entry;
  };
  std::vector<PendingExtra> extras_;
  std::int64_t destinationFiles_ = 0;  // files the walk found in the destination
  Summary summary_;
  bool OnSourcePath(const Identity& folder) const;

  Identity destinationRoot_;
  std::vector<Identity> sourcePath_;  // the source and the folders above it: never removed or written into
  std::vector<Identity> ancestors_;   // source folders being walked: the link cycle guard
  int linkedDepth_ = 0;               // how many of them were reached through a link
  std::unordered_map<std::uint64_t, bool> pseudo_;              // by device: a pseudo file system
  std::unordered_map<std::uint64_t, TimeKeeping> timeKeeping_;  // by device
  std::unordered_set<std::uint64_t> noModes_;                   // devices that keep no permission bits
  std::unordered_map<std::uint64_t, Folder> wroteTo_;  // by device: a folder on each other file system written to
  ListAhead listAhead_;                                // lists the folders of both trees ahead of the walk
  Crew crew_;                                          // copies a folder's files, reads copies back
  Writeback* writeback_ = nullptr;                     // during Run
  struct Written {
    std::string folder, name;  // the destination folder's path, the file's name
    std::int64_t size, copied;
    Copied copy;
  };
  // The files this run put in place.
  std::vector<Written> written_;
  // Removes the file `w` names from the destination, reporting a failure.
  void RemoveWritten(const Folder& destination, const Written& w);
  const Folder* destination_ = nullptr;  // the destination's root, during Run
  std::optional<ChecksumList> checksums_;
  bool checksumsUnreadable_ = false;  // then left as it is
};

void PrintSummary(std::ostream& out, const Options& options, const Summary& summary);

}  // namespace mirror
