/*
 * Turns one failure line into a Portuguese sentence. The line is matched against a table of clues
 * for its cause, then against a list of actions to find the path. Both must be found, or the line
 * comes back unchanged. A full-disk failure adds the free and needed sizes when the caller knows
 * them.
 */
#include "funcoes/failuresummary.h"

#include <array>
#include <string_view>

#include "funcoes/runhistory.h"
#include "platform/text.h"

namespace {

enum class TCause { NoSpace, Denied, InUse, NotFound, DiskGone, ReadBack, Other };

struct TClue {
  TCause Cause;
  std::string_view Text;  // a robocopy.exe code ("ERROR 112 ") or the mirror tool's words
};

// robocopy.exe names the system's error code; the mirror tool names the
// action (a file in use) or the system's English text of the error.
constexpr std::array Clues{
    TClue{TCause::ReadBack, "read back differs"},
    TClue{TCause::InUse, "ERROR : File In Use "},
    TClue{TCause::InUse, "ERROR 32 "},
    TClue{TCause::InUse, "ERROR 33 "},
    TClue{TCause::NoSpace, "ERROR 112 "},
    TClue{TCause::NoSpace, "ERROR 39 "},
    TClue{TCause::NoSpace, "No space left on device"},
    TClue{TCause::NoSpace, "Disk quota exceeded"},
    TClue{TCause::Denied, "ERROR 5 "},
    TClue{TCause::Denied, "Permission denied"},
    TClue{TCause::Denied, "Operation not permitted"},
    TClue{TCause::Denied, "Read-only file system"},
    TClue{TCause::DiskGone, "ERROR 21 "},
    TClue{TCause::DiskGone, "ERROR 55 "},
    TClue{TCause::DiskGone, "ERROR 1167 "},
    TClue{TCause::DiskGone, "No such device"},
    TClue{TCause::DiskGone, "Transport endpoint is not connected"},
    TClue{TCause::DiskGone, "Input/output error"},
    TClue{TCause::NotFound, "ERROR 2 "},
    TClue{TCause::NotFound, "ERROR 3 "},
    TClue{TCause::NotFound, "No such file or directory"},
};

// The actions both programs put before the path.
constexpr std::array<std::string_view, 12> Actions{
    "File In Use ",        "Copying File ",           "Creating Directory ",     "Verifying File ",
    "Deleting Extra File ", "Deleting Extra Directory ", "Scanning Source Directory ",
    "Scanning Destination Directory ", "Accessing Source Directory ", "Accessing Destination Directory ",
    "Changing File Attributes ", "Creating Destination Directory "};

TCause CauseOf(std::string_view line) {
  // Clues are tried in table order and the first one found wins, so "read back differs" and the
  // file-in-use forms are checked before any code. The trailing blank in each code keeps "ERROR 2
  // " from matching "ERROR 21 ".
  for (const TClue& clue : Clues)
    if (line.find(clue.Text) != std::string_view::npos) return clue.Cause;
  return TCause::Other;
}

// The path the line names: after its action, up to the reason's " : ".
std::string PathOf(std::string_view line) {
  // Actions are tried in list order, not by where they sit in the line; the first one present
  // decides where the path starts.
  for (std::string_view action : Actions) {
    const size_t at = line.find(action);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + action.size());
    // The path is cut at the last " : ", so a path that itself holds " : " stays whole; with none,
    // the rest of the line is the path.
    const size_t reason = rest.rfind(" : ");
    return std::string(reason == std::string_view::npos ? rest : rest.substr(0, reason));
  }
  return {};
}

std::string SpaceDetail(const TSpaceFacts& space) {
  std::string detail;
  if (space.FreeBytes) detail = "livres: " + HumanSize(*space.FreeBytes);
  // With both sizes known this gives " (livres: <free>; necessários: <needed>)"; with neither it
  // is empty, and the sentence goes straight to its colon.
  if (space.NeededBytes) detail += (detail.empty() ? "" : "; ") + std::string("necessários: ") + HumanSize(*space.NeededBytes);
  return detail.empty() ? detail : " (" + detail + ")";
}

}  // namespace

WideString FailureSummary(const WideString& line, const TSpaceFacts& space) {
  // The clues and actions are narrow ASCII text, so the line is matched as UTF-8 and the summary
  // is converted back.
  const std::string text = platform::ToUtf8(line);
  const TCause cause = CauseOf(text);
  const std::string path = PathOf(text);
  if (cause == TCause::Other || path.empty()) return line;
  std::string said;
  switch (cause) {
    case TCause::NoSpace:
      said = "Sem espaço no disco de destino" + SpaceDetail(space) + ": " + path;
      break;
    case TCause::Denied:
      said = "Permissão negada: " + path;
      break;
    case TCause::InUse:
      said = "Em uso por outro programa, fica para a próxima sincronização: " + path;
      break;
    case TCause::NotFound:
      said = "Não encontrado: " + path;
      break;
    case TCause::DiskGone:
      said = "O disco deixou de responder (desconectado?): " + path;
      break;
    case TCause::ReadBack:
      said = "A cópia lida de volta difere da origem e não foi mantida: " + path;
      break;
    case TCause::Other:
      break;
  }
  return platform::FromUtf8(said);
}
