#pragma once

#include <QString>

#include <cstdint>

namespace velmo::ui {

// Whether copied text is a secret (a token, a key).
enum class ClipboardContent : std::uint8_t { plain, secret };

// Clears the clipboard, then puts `text` on it as plain text. A secret also carries the
// "x-kde-passwordManagerHint" entry "secret", which tells clipboard managers not to keep it in
// their history.
void copyToClipboard(const QString& text, ClipboardContent content = ClipboardContent::plain);

// Overwrites the characters of a secret in place, then empties `text`. Every QString that shares
// the same characters (copies made by assignment) is overwritten with it, so call it once the
// widgets that showed the secret hold their new text.
void wipeSecret(QString& text);

}  // namespace velmo::ui
