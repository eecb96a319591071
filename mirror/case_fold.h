// Letter case as exFAT, NTFS and SMB servers ignore it: each UTF-16 unit
// through the file system's up-case table (simple upper-casing), so that two
// names are one there exactly when their upper-cased units are equal.
#pragma once

namespace mirror {

// The character a case-insensitive file system compares in place of `c`.
// Beyond the Basic Multilingual Plane nothing is folded: the table has 16-bit
// units only.
char32_t UpCase(char32_t c);

}  // namespace mirror
