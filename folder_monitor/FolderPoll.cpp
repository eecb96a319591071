/*
 * Finds the changes of a folder tree by listing it and comparing that listing with the one before.
 * Look fills a fresh map through List, which goes into subfolders when asked and keeps the earlier
 * entries of a subfolder it cannot open. Compare then turns the difference into added, removed and
 * modified changes, kept only when the filter's bits want them. The last listing, what it cost and
 * whether one was taken live between calls, so the first Look only records the tree. Interval
 * stretches the pause by what the last listing cost.
 */
#include "folder_monitor/FolderPoll.h"

#include <utility>

#include "funcoes/paths.h"
#include "platform/fs.h"

using platform::DirAction;
using platform::DirChange;

TFolderPoll::TFolderPoll(WideString folder, bool subFolders, std::uint32_t filter)
    : FFolder(IncludeTrailingPathDelimiter(folder)), FSubFolders(subFolders), FFilter(filter) {}

std::vector<DirChange> TFolderPoll::Look() {
  const auto started = std::chrono::steady_clock::now();
  TTree now;
  std::vector<DirChange> changes;
  // An unopenable root leaves FLast and FListed as they were, so the next listing that succeeds is
  // compared with the older one.
  if (!List(WideString(), now)) return changes;
  // Only the listing is timed, not the comparison, and only when it succeeded.
  FCost = std::chrono::steady_clock::now() - started;
  if (FListed) Compare(now, changes);
  FListed = true;
  FLast = std::move(now);
  return changes;
}

// Example: base 3000 ms and a listing of 450 ms give 4500 ms; a listing of 200 ms leaves 3000 ms.
std::chrono::milliseconds TFolderPoll::Interval(std::chrono::milliseconds base) const {
  return std::max(base, std::chrono::duration_cast<std::chrono::milliseconds>(FCost * 10));
}

bool TFolderPoll::List(const WideString& rel, TTree& tree) const {
  // Empty at the root, so names come out relative, as "sub/file".
  const WideString prefix = rel.empty() ? rel : rel + PathDelim;
  std::vector<WideString> folders;
  {
    platform::FolderListing listing(FFolder + prefix);
    if (!listing.IsOpen()) return false;
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      if (entry.name == u"." || entry.name == u"..") continue;
      const WideString name = prefix + entry.name;
      tree[name] = {entry.isFolder, entry.size, entry.writeTime};
      // Links are not followed, as the system's watch does not follow them.
      if (entry.isFolder && !entry.isLink && FSubFolders) folders.push_back(name);
    }
  }
  // Closed before going deeper, so a deep tree never runs out of handles.
  for (const WideString& folder : folders)
    if (!List(folder, tree)) KeepBelow(folder, tree);
  return true;
}

void TFolderPoll::KeepBelow(const WideString& rel, TTree& tree) const {
  const WideString prefix = rel + PathDelim;
  // The map is ordered, so the names under "sub/" start at its lower bound and end at the first
  // name without that prefix; insert never overwrites what was listed now.
  for (auto it = FLast.lower_bound(prefix); it != FLast.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    tree.insert(*it);
}

bool TFolderPoll::Wanted(DirAction action, bool isFolder) const {
  if (action == DirAction::Modified) return FFilter & (platform::NotifySize | platform::NotifyLastWrite);
  return FFilter & (isFolder ? platform::NotifyDirName : platform::NotifyFileName);
}

void TFolderPoll::Compare(TTree& now, std::vector<DirChange>& changes) const {
  const auto report = [&](DirAction action, const WideString& name, bool isFolder) {
    if (Wanted(action, isFolder)) changes.push_back({action, name});
  };
  for (auto& [name, entry] : now) {
    const auto before = FLast.find(name);
    // A name that turned from file to folder, or back, is reported removed and then added.
    if (before == FLast.end() || before->second.isFolder != entry.isFolder) {
      if (before != FLast.end()) report(DirAction::Removed, name, before->second.isFolder);
      report(DirAction::Added, name, entry.isFolder);
      // Only files wait to settle; the mark is stored in now, which becomes FLast.
      entry.unsettled = !entry.isFolder;
    } else if (!entry.isFolder) {
      const bool changed = before->second.size != entry.size || before->second.writeTime != entry.writeTime;
      // Changed now, or quiet now after a change: both are news of the file.
      if (changed || before->second.unsettled) report(DirAction::Modified, name, false);
      // Example: a file grows between listings 1 and 2, so Modified and unsettled; listing 3 finds
      // the same size, so Modified again and settled; listing 4 reports nothing.
      entry.unsettled = changed;
    }
  }
  for (const auto& [name, entry] : FLast)
    if (!now.count(name)) report(DirAction::Removed, name, entry.isFolder);
}
