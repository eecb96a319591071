/*
 * Writes a run's record as plain text and reads such records back. TMirrorSummary::Line keeps the
 * first three output lines whose words after a colon are exactly six figures. FormatRunRecord
 * writes a date line, then "  name: value" fields and lists indented by four spaces. ParseRunLog
 * walks that same layout line by line, and each field line decides which list the indented lines
 * under it join. RunResult and HumanSize put an entry into words, and AppendRunRecord appends a
 * record after rotating the log once it would pass its limit.
 */
#include "funcoes/runhistory.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/text.h"

namespace {

// One figure of a summary row: a number, with robocopy.exe's unit letter
// after it when one follows; a decimal comma reads as a point.
std::optional<double> Figure(const std::vector<std::string>& words, size_t& at) {
  // A copy, so the commas can become points before strtod reads it.
  std::string word = words[at];
  for (char& c : word)
    if (c == ',') c = '.';
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  // The number must fill the whole word and start with a digit, so "-1", ".5" or "+3" refuse the
  // figure and, with it, the whole row.
  if (word.empty() || end != word.c_str() + word.size() || !std::isdigit(static_cast<unsigned char>(word[0])))
    return std::nullopt;
  ++at;
  // A following one-letter word is taken as a unit only when it is k, m, g or t: "1.5 m" gives 1.5
  // × 1048576 = 1572864. Any other letter, or a one-digit figure such as "7", is left in place for
  // the next call.
  if (at < words.size() && words[at].size() == 1) {
    const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(words[at][0])));
    const double scale = unit == 'k'   ? 1024.0
                         : unit == 'm' ? 1048576.0
                         : unit == 'g' ? 1073741824.0
                         : unit == 't' ? 1099511627776.0
                                       : 0.0;
    if (scale != 0.0) {
      ++at;
      return value * scale;
    }
  }
  return value;
}

// The two leading spaces mark a field line, which is how ReadLine tells it from a date line and
// from a four-space list line.
std::string Field(const char* name, const std::string& value) { return std::string("  ") + name + ": " + value + "\n"; }

// "  <field>: <count> arquivos, <bytes> bytes[ em <where>]", then a line per name kept and "..." for the rest.
void AppendNames(std::string& text, const char* field, const TNamedFiles& files, const std::string& where) {
  // An empty set writes no field at all; reading back then leaves its counts at zero.
  if (files.Count == 0 && files.Names.empty()) return;
  text += Field(field, std::to_string(files.Count) + " arquivos, " + std::to_string(files.Bytes) + " bytes" +
                           (where.empty() ? "" : " em " + where));
  for (const std::string& name : files.Names) text += "    " + name + "\n";
  // "    ..." marks names dropped beyond those kept; ParseRunLog skips this marker.
  if (files.Count > static_cast<int64_t>(files.Names.size())) text += "    ...\n";
}

std::string LocalTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  // The text is 19 characters long, with a digit first and '-' at position 4, which is what
  // ReadLine looks for when it starts a record.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void TMirrorSummary::Line(std::string_view line) {
  // Once three rows are held, later lines are ignored.
  if (FRows.size() >= 3) return;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::vector<std::string> words;
  std::string word;
  // Only the text after the first colon is split, on spaces and tabs; a single word that is not a
  // figure refuses the line.
  for (const char c : line.substr(colon + 1)) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::vector<int64_t> figures;
  for (size_t at = 0; at < words.size();) {
    const std::optional<double> figure = Figure(words, at);
    if (!figure) return;
    // Figures start with a digit, so they are never negative, and adding 0.5 before truncating
    // rounds them to the nearest whole number.
    figures.push_back(static_cast<int64_t>(*figure + 0.5));
  }
  // Exactly six figures, in TRow's column order.
  if (figures.size() != 6) return;
  FRows.push_back({figures[0], figures[1], figures[2], figures[3], figures[4], figures[5]});
}

std::string FormatRunRecord(const TRunRecord& record) {
  // The two spaces after the time are where ReadLine splits the start from the trigger.
  std::string text = LocalTime(record.Start) + (record.HotFolder ? "  Hot Folder\n" : "  Sincronizar\n");
  text += Field("Origem", platform::ToUtf8(record.Source));
  text += Field("Destino", platform::ToUtf8(record.Destination));
  // A refused run ends its block here, after its folders, so it has no duration, exit code or
  // counts.
  if (!record.Refusal.empty()) return text + Field("Não iniciado", record.Refusal) + "\n";
  char seconds[32];
  // Milliseconds shown as seconds with one decimal: 1234 ms gives "1.2 s".
  std::snprintf(seconds, sizeof seconds, "%.1f s", record.Duration.count() / 1000.0);
  text += Field("Duração", seconds);
  std::string end = "desconhecido";
  // A signal is shown in place of the exit code; an end the system could not tell stays
  // "desconhecido". ReadField cuts the text at " (" to get the code back without the stopped note.
  if (record.End.known)
    end = record.End.signal != 0 ? "sinal " + std::to_string(record.End.signal) : std::to_string(record.End.exitCode);
  if (record.Stopped) end += " (interrompido pelo usuário)";
  text += Field("Código de saída", end);
  if (record.Summary && record.Summary->Complete()) {
    const TMirrorSummary& s = *record.Summary;
    text += Field("Arquivos copiados", std::to_string(s.Files().Copied));
    text += Field("Bytes copiados", std::to_string(s.Bytes().Copied));
    // Extras counts files and folders together, and is written as 0 when the run does not delete
    // extras.
    text += Field("Extras apagados", std::to_string(record.Purges ? s.Files().Extras + s.Dirs().Extras : 0));
    text += Field("Falhas", std::to_string(s.Files().Failed + s.Dirs().Failed));
  } else {
    // ReadField ignores this field name, so the entry's counts stay empty and RunSummaryLine shows
    // only the time and result.
    text += Field("Contagens", "sem resumo do programa de cópia");
  }
  // The failure lines are listed under this field, since ListOf sends the indented lines that
  // follow it to Failures.
  if (record.FailureLines > 0) {
    text += Field("Linhas de falha", std::to_string(record.FailureLines));
    for (const WideString& line : record.Failures) text += "    " + platform::ToUtf8(line) + "\n";
    if (record.FailureLines > static_cast<int64_t>(record.Failures.size())) text += "    ...\n";
  }
  AppendNames(text, "Arquivos apagados", record.Names.Removed, "");
  AppendNames(text, "Arquivos guardados", record.Names.Held, record.Names.HeldFolder);
  for (const std::string& run : record.Names.HeldRunsRemoved) text += Field("Guarda antiga removida", run);
  return text + "\n";
}

namespace {

// Only plain unsigned decimal digits are accepted, so "sinal 9" and "desconhecido" give nothing.
std::optional<int64_t> Number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(text);
}

// "<count> arquivos, <bytes> bytes[ em <where>]" into files (and where).
void ReadNamed(TNamedFiles& files, const std::string& value, std::string* where) {
  long long count = 0, bytes = 0;
  int read = 0;
  // %n records how far the two counts were read, so that an " em <folder>" after them can be
  // found. When fewer than two counts match, files is left untouched.
  if (std::sscanf(value.c_str(), "%lld arquivos, %lld bytes%n", &count, &bytes, &read) < 2) return;
  files.Count = count;
  files.Bytes = bytes;
  if (where && value.compare(read, 4, " em ") == 0) *where = value.substr(read + 4);
}

// One "  name: value" line into its entry.
void ReadField(TRunEntry& entry, const std::string& name, const std::string& value) {
  if (name == "Origem") entry.Source = value;
  else if (name == "Destino") entry.Destination = value;
  else if (name == "Código de saída") {
    entry.Stopped = value.find("(interrompido pelo usuário)") != std::string::npos;
    // "3 (interrompido pelo usuário)" gives "3"; without " (" the whole value is kept.
    entry.Exit = value.substr(0, value.find(" ("));
  } else if (name == "Arquivos copiados") entry.FilesCopied = Number(value);
  else if (name == "Bytes copiados") entry.BytesCopied = Number(value);
  else if (name == "Extras apagados") entry.Extras = Number(value);
  else if (name == "Falhas") entry.Failed = Number(value);
  else if (name == "Linhas de falha") entry.FailureLines = Number(value).value_or(0);
  else if (name == "Não iniciado") entry.Refusal = value;
  else if (name == "Arquivos apagados") ReadNamed(entry.Removed, value, nullptr);
  else if (name == "Arquivos guardados") ReadNamed(entry.Held, value, &entry.HeldFolder);
  else if (name == "Guarda antiga removida") entry.HeldRunsRemoved.push_back(value);
}

// The list that a field's indented lines go to: the failure lines, or the
// names of the files removed or held.
std::vector<std::string>* ListOf(TRunEntry& entry, const std::string& name) {
  if (name == "Arquivos apagados") return &entry.Removed.Names;
  if (name == "Arquivos guardados") return &entry.Held.Names;
  // Every other field name, "Linhas de falha" among them, sends the indented lines that follow it
  // to Failures.
  return &entry.Failures;
}

// list: where the record's indented lines go, set by the field above them.
void ReadLine(std::vector<TRunEntry>& entries, const std::string& line, std::vector<std::string>*& list) {
  if (line.empty()) return;
  if (line[0] != ' ') {
    // A record begins with its date ("YYYY-MM-DD hh:mm:ss"); anything else is no record.
    if (line.size() < 19 || !std::isdigit(static_cast<unsigned char>(line[0])) || line[4] != '-') return;
    const size_t gap = line.find("  ");
    entries.push_back({line.substr(0, gap), gap == std::string::npos ? std::string() : line.substr(gap + 2)});
    // Each new record sends its indented lines to Failures until a field line says otherwise.
    list = &entries.back().Failures;
    return;
  }
  // Indented lines before the first record belong to none and are dropped.
  if (entries.empty()) return;
  TRunEntry& entry = entries.back();
  // Four spaces are tested before the field form, so a kept name or failure line that contains ":
  // " is not taken for a field.
  if (line.rfind("    ", 0) == 0) {
    if (line != "    ...") list->push_back(line.substr(4));
    return;
  }
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return;
  // The field name lies between the two leading spaces and the first ": ".
  ReadField(entry, line.substr(2, colon - 2), line.substr(colon + 2));
  list = ListOf(entry, line.substr(2, colon - 2));
}

}  // namespace

std::vector<TRunEntry> ParseRunLog(std::string_view text) {
  std::vector<TRunEntry> entries;
  std::vector<std::string>* list = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    // A last line without a line break is still read, and the '\r' is dropped so that a log with
    // CRLF line ends reads the same.
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ReadLine(entries, line, list);
    start = end + 1;
  }
  // Records are appended oldest first, so reversing the list gives newest first.
  return {entries.rbegin(), entries.rend()};
}

std::string RunResult(const TRunEntry& entry) {
  if (!entry.Refusal.empty()) return entry.Refusal;
  if (entry.Stopped) return "interrompido";
  const std::optional<int64_t> code = Number(entry.Exit);
  // 24 is bits 8 and 16 together. A run counts as failed when failures were counted, failure lines
  // were kept, either bit is set, or the exit text starts with "sinal".
  const bool failed = entry.Failed.value_or(0) > 0 || entry.FailureLines > 0 || (code && (*code & 24) != 0) ||
                      entry.Exit.rfind("sinal", 0) == 0;
  return failed ? "concluído com falhas" : "concluído";
}

std::string HumanSize(int64_t bytes) {
  // Below 1024 the count is shown plainly, with "byte" only for exactly 1.
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* Units[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = double(bytes) / 1024.0;
  size_t unit = 0;
  // The value is divided until it is under 1024 or the unit reaches PB, so a PB figure can pass
  // 1024.
  while (value >= 1024.0 && unit + 1 < std::size(Units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // One decimal with a comma below 10: 1536 bytes gives "1,5 KB". A value such as 9.97 rounds to
  // "10.0", so it falls through to the whole-number form and shows "10 KB".
  if (value < 10.0 && std::snprintf(text, sizeof text, "%.1f", value) > 0 && std::string_view(text) != "10.0") {
    for (char& c : text)
      if (c == '.') c = ',';
  } else {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return std::string(text) + " " + Units[unit];
}

bool AppendRunRecord(const std::filesystem::path& log, const std::string& text, uint64_t limit) {
  std::error_code ec;
  std::filesystem::create_directories(log.parent_path(), ec);
  if (ec) return false;
  // A file_size error, such as a log that does not exist yet, skips rotation and the text is
  // appended to a new file.
  const uintmax_t size = std::filesystem::file_size(log, ec);
  // Rotation is checked before the write, so a record is never split across the two files and the
  // new log starts with it.
  if (!ec && size + text.size() > limit) {
    std::filesystem::path older = log;
    older += ".1";
    std::filesystem::rename(log, older, ec);
    if (ec) return false;
  }
  // Binary mode keeps "\n" as it is on every platform; app appends the text to the end of the
  // file.
  std::ofstream out(log, std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  // Flushing first means a failed write shows up in good().
  return out.good();
}
