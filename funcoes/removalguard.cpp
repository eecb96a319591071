/*
 * Reads the two counts out of the mirror tool's guard line and builds the Portuguese texts that
 * report them, with thousands grouped by dots. TakePrefix and TakeCount both advance the view they
 * are handed, and only on success, so RemovalGuardOf calls them in the order the pieces appear in
 * the line.
 */
#include "funcoes/removalguard.h"

#include <charconv>

namespace {

constexpr std::string_view Prefix = "ERROR : Removing Extras : ";
constexpr std::string_view Between = " of ";
constexpr std::string_view Suffix = " files in the destination would be removed; none removed";

// A plain decimal count at the start of text; advances text past it.
std::optional<int64_t> TakeCount(std::string_view& text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads a leading minus, so a negative count is refused here; a count too large for
  // int64_t is refused through the error.
  if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<TRemovalGuard> RemovalGuardOf(std::string_view failure) {
  if (!TakePrefix(failure, Prefix)) return std::nullopt;
  const std::optional<int64_t> removed = TakeCount(failure);
  if (!removed || !TakePrefix(failure, Between)) return std::nullopt;
  const std::optional<int64_t> total = TakeCount(failure);
  // Whatever follows the second count must be the suffix exactly: "ERROR : Removing Extras : 12 of
  // 40 files in the destination would be removed; none removed" gives {12, 40}, and any trailing
  // text gives nothing.
  if (!total || failure != Suffix) return std::nullopt;
  return TRemovalGuard{*removed, *total};
}

WideString GroupedCount(int64_t count) {
  // The magnitude unsigned: the lowest count has no positive twin.
  const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  const std::string digits = std::to_string(magnitude);
  WideString text = count < 0 ? u"-" : u"";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before each digit that has a multiple of three digits after it: for "1234567"
    // (seven digits) that is before i = 1 and i = 4, giving "1.234.567".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += u'.';
    // The digits are ASCII, so each one keeps its character when widened to char16_t.
    text += static_cast<char16_t>(digits[i]);
  }
  return text;
}

WideString RemovalQuestion(const TRemovalGuard& guard) {
  return u"Sincronizar vai remover " + GroupedCount(guard.Removed) + u" de " + GroupedCount(guard.Total) +
         u" arquivos do destino. Continuar?";
}

WideString RemovalWaitingText(const TRemovalGuard& guard) {
  return u"aguardando confirmação para remover " + GroupedCount(guard.Removed) + u" arquivos";
}

WideString RemovalNoticeText(const TRemovalGuard& guard) {
  return u"A sincronização removeria " + GroupedCount(guard.Removed) + u" de " + GroupedCount(guard.Total) +
         u" arquivos do destino. Nada foi removido e as cópias continuam; abra o Tarnvel KESTRO para confirmar.";
}
