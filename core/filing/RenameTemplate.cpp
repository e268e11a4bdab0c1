/*
 * Parses a file-name pattern into literal and token segments, then renders a document's values
 * through them into one file name. The parser and the date formats both work on grapheme clusters,
 * so a brace or a format letter counts only when it stands as a character by itself.
 * renderFileName writes each segment in order and marks where {ext} falls with a control
 * character. It then splits there: the text before becomes the stem, which is cleaned and cut to
 * fit kMaxFileNameBytes, and the text after joins the extension in the suffix. The hashes at the
 * end fold the same fields that the defaulted equalities compare.
 */
#include "core/filing/RenameTemplate.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "core/model/Hashing.h"
#include "core/platform/Text.h"

namespace tavelo {
namespace {

using icu::UnicodeString;

// A text cut into user-perceived characters.
std::vector<UnicodeString> characters(const UnicodeString& text) {
  std::vector<UnicodeString> out;
  auto b = text::graphemeBoundaries(text);
  out.reserve(b.size());
  // Consecutive boundaries mark out each character. For example, boundaries {0, 1, 3} give two
  // characters, one unit and two units long. A list with fewer than two boundaries gives an empty
  // vector.
  for (std::size_t i = 1; i < b.size(); ++i) out.emplace_back(text, b[i - 1], b[i] - b[i - 1]);
  return out;
}

bool startsWithAt(const std::vector<UnicodeString>& chars, std::size_t at, std::u16string_view run) {
  if (at + run.size() > chars.size()) return false;
  // Each character is compared with a single UTF-16 unit, so a letter that carries a combining
  // mark never matches a run such as "yy".
  for (std::size_t k = 0; k < run.size(); ++k)
    if (chars[at + k] != UnicodeString(run[k])) return false;
  return true;
}

bool isLetterCharacter(const UnicodeString& c) { return !c.isEmpty() && text::isLetter(c.char32At(0)); }

bool isValidDateFormat(const UnicodeString& format) {
  auto chars = characters(format);
  for (std::size_t i = 0; i < chars.size();) {
    // The longer run is tried first. "yyy" therefore reads as "yy" and then a lone "y", which is a
    // letter and makes the format invalid; "MMM" fails the same way. Any non-letter, such as "-",
    // "/" or a digit, passes as literal text.
    if (startsWithAt(chars, i, u"yyyy")) i += 4;
    else if (startsWithAt(chars, i, u"yy") || startsWithAt(chars, i, u"MM") || startsWithAt(chars, i, u"dd")) i += 2;
    else if (isLetterCharacter(chars[i])) return false;
    else ++i;
  }
  return true;
}

std::string twoDigits(std::int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

UnicodeString formatDate(const DocumentDate& date, const std::string& format) {
  auto chars = characters(text::fromUtf8(format));
  UnicodeString out;
  char year[32];
  std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year()));
  for (std::size_t i = 0; i < chars.size();) {
    // The runs are tried in the same order as in isValidDateFormat, so every checked format
    // renders as it was checked. For the date 2024-03-05, "dd.MM.yy" gives "05.03.24".
    if (startsWithAt(chars, i, u"yyyy")) {
      out.append(text::fromUtf8(year));
      i += 4;
    } else if (startsWithAt(chars, i, u"yy")) {
      out.append(text::fromUtf8(twoDigits(date.year() % 100)));
      i += 2;
    } else if (startsWithAt(chars, i, u"MM")) {
      out.append(text::fromUtf8(twoDigits(date.month())));
      i += 2;
    } else if (startsWithAt(chars, i, u"dd")) {
      out.append(text::fromUtf8(twoDigits(date.day())));
      i += 2;
    } else {
      out.append(chars[i]);
      ++i;
    }
  }
  return out;
}

Result<RenameTemplate::Token, RenameTemplateError> parseToken(const UnicodeString& name) {
  using Kind = RenameTemplate::Token::Kind;
  // Names are matched exactly and case-sensitively. A bare "date" means yyyy-MM-dd.
  if (name == u"date") return RenameTemplate::Token{Kind::date, "yyyy-MM-dd"};
  if (name.startsWith(u"date:")) {
    // The format is everything after "date:". An empty or invalid format is reported as
    // unknownToken carrying the whole name, for example "date:yyyyQ".
    UnicodeString format(name, 5);
    if (!format.isEmpty() && isValidDateFormat(format)) return RenameTemplate::Token{Kind::date, text::toUtf8(format)};
    return fail(RenameTemplateError{RenameTemplateError::Kind::unknownToken, text::toUtf8(name)});
  }
  if (name == u"vendor") return RenameTemplate::Token{Kind::vendor, {}};
  if (name == u"amount") return RenameTemplate::Token{Kind::amount, {}};
  if (name == u"currency") return RenameTemplate::Token{Kind::currency, {}};
  if (name == u"number") return RenameTemplate::Token{Kind::number, {}};
  if (name == u"ext") return RenameTemplate::Token{Kind::ext, {}};
  return fail(RenameTemplateError{RenameTemplateError::Kind::unknownToken, text::toUtf8(name)});
}

// A character made only of control or format code points (Cc, Cf).
bool isControlCharacter(const UnicodeString& c) {
  for (std::int32_t i = 0; i < c.length();) {
    UChar32 cp = c.char32At(i);
    auto type = u_charType(cp);
    if (type != U_CONTROL_CHAR && type != U_FORMAT_CHAR) return false;
    i += U16_LENGTH(cp);
  }
  // An empty character does not count as a control. Otherwise every code point must be Cc or Cf: a
  // lone zero-width joiner counts, but a letter followed by one does not.
  return !c.isEmpty();
}

std::optional<UnicodeString> sanitizeVendor(const std::optional<std::string>& vendor) {
  if (!vendor) return std::nullopt;
  // Example: "  A/B..  " is trimmed to "A/B..". The slash then becomes "-" and the end dots are
  // removed, giving "A-B".
  UnicodeString v = text::trimWhitespaceAndNewlines(text::nfc(text::fromUtf8(*vendor)));
  if (v.isEmpty()) return std::nullopt;

  static const UnicodeString kForbidden(u"/\\:*?<>|\"");
  UnicodeString replaced;
  for (const auto& c : characters(v)) {
    // Only a character of a single unit is looked up in the forbidden set.
    bool forbidden = c.length() == 1 && kForbidden.indexOf(c[0]) >= 0;
    replaced.append(forbidden || isControlCharacter(c) ? UnicodeString(u'-') : c);
  }

  UnicodeString collapsed;
  for (std::int32_t i = 0; i < replaced.length(); ++i) {
    char16_t u = replaced[i];
    // Only runs of U+0020 are collapsed; other spaces are kept as they are.
    if (u == u' ' && !collapsed.isEmpty() && collapsed[collapsed.length() - 1] == u' ') continue;
    collapsed.append(u);
  }

  std::int32_t end = collapsed.length();
  while (end > 0 && collapsed[end - 1] == u'.') --end;
  std::int32_t start = 0;
  while (start < end && collapsed[start] == u'.') ++start;
  UnicodeString dotless(collapsed, start, end - start);

  // The cut to 60 characters comes before the trim, so spaces left at the end by the cut go too.
  // An empty result makes the renderer write "inconnu".
  UnicodeString result = text::trimHorizontal(text::graphemePrefix(dotless, 60));
  if (result.isEmpty()) return std::nullopt;
  return result;
}

std::string formatAmount(const Decimal& amount) {
  // When rounding gives nothing, the value is kept as it is, and the fraction is still cut to two
  // digits and padded. A text of "12.5" becomes "12,50" and "-3" becomes "-3,00", with a comma as
  // the separator.
  Decimal rounded = amount.rounded(2).value_or(amount);
  std::string plain = rounded.toString();
  bool negative = !plain.empty() && plain.front() == '-';
  if (negative) plain.erase(0, 1);
  std::string integer = plain, fraction;
  if (auto dot = plain.find('.'); dot != std::string::npos) {
    integer = plain.substr(0, dot);
    fraction = plain.substr(dot + 1);
  }
  fraction = fraction.substr(0, 2);
  while (fraction.size() < 2) fraction.push_back('0');
  return (negative ? "-" : "") + integer + "," + fraction;
}

UnicodeString slashesToDashes(const std::optional<std::string>& value) {
  // An absent value renders as nothing. The separators left on either side of it are collapsed
  // later by collapseSeparators.
  UnicodeString v = value ? text::fromUtf8(*value) : UnicodeString();
  v.findAndReplace(u"/", u"-");
  return v;
}

bool isSeparator(char16_t c) { return c == u'_' || c == u'-' || c == u' '; }

UnicodeString collapseSeparators(const UnicodeString& s) {
  UnicodeString kept;
  for (std::int32_t i = 0; i < s.length(); ++i) {
    char16_t c = s[i];
    // Only a repeat of the same separator is dropped: "__" becomes "_", but "_-" stays. Separators
    // of any kind are then trimmed from both ends, so "_2024__Acme-" gives "2024_Acme".
    if (isSeparator(c) && !kept.isEmpty() && kept[kept.length() - 1] == c) continue;
    kept.append(c);
  }
  std::int32_t start = 0, end = kept.length();
  while (start < end && isSeparator(kept[start])) ++start;
  while (end > start && isSeparator(kept[end - 1])) --end;
  return UnicodeString(kept, start, end - start);
}

UnicodeString normalizeExtension(std::string_view extension) {
  // " .PDF" gives "pdf"; every leading dot is removed.
  UnicodeString e = text::lower(text::trimWhitespaceAndNewlines(text::fromUtf8(extension)));
  std::int32_t start = 0;
  while (start < e.length() && e[start] == u'.') ++start;
  return UnicodeString(e, start);
}

// Stands in for the position of {ext} in the rendered text until renderFileName splits on it.
constexpr char16_t kExtensionMarker = u'\u0001';

}  // namespace

Result<RenameTemplate, RenameTemplateError> RenameTemplate::parsePattern(std::string_view pattern) {
  using ErrorKind = RenameTemplateError::Kind;
  if (pattern.empty()) return fail(RenameTemplateError{ErrorKind::emptyPattern, {}});

  auto chars = characters(text::fromUtf8(pattern));
  // Braces are counted before any scan. "{date" therefore fails as unbalancedBraces, while "}{"
  // passes this count and fails below at its first "}".
  std::size_t opening = 0, closing = 0;
  for (const auto& c : chars) {
    if (c == u"{") ++opening;
    if (c == u"}") ++closing;
  }
  if (opening != closing) return fail(RenameTemplateError{ErrorKind::unbalancedBraces, {}});

  std::vector<Segment> segments;
  UnicodeString literal;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == u"{") {
      if (!literal.isEmpty()) {
        segments.emplace_back(Literal{text::toUtf8(literal)});
        literal.remove();
      }
      std::size_t close = i + 1;
      while (close < chars.size() && chars[close] != u"}") ++close;
      if (close == chars.size()) return fail(RenameTemplateError{ErrorKind::unbalancedBraces, {}});
      UnicodeString name;
      for (std::size_t k = i + 1; k < close; ++k) name.append(chars[k]);
      auto token = parseToken(name);
      if (!token) return fail(token.error());
      segments.emplace_back(*token);
      i = close;
    } else if (chars[i] == u"}") {
      return fail(RenameTemplateError{ErrorKind::unbalancedBraces, {}});
    } else {
      literal.append(chars[i]);
    }
  }
  if (!literal.isEmpty()) segments.emplace_back(Literal{text::toUtf8(literal)});

  bool hasExtension = false;
  for (const auto& s : segments)
    if (auto* t = std::get_if<Token>(&s); t && t->kind == Token::Kind::ext) hasExtension = true;
  if (!hasExtension) return fail(RenameTemplateError{ErrorKind::missingExtensionToken, {}});

  return RenameTemplate(std::string(pattern), std::move(segments));
}

std::string RenameTemplate::renderFileName(const RenameFields& fields, std::string_view extension,
                                           const RenameTemplate& renameTemplate) {
  UnicodeString ext = normalizeExtension(extension);

  UnicodeString rendered;
  for (const auto& segment : renameTemplate.m_segments) {
    if (auto* literal = std::get_if<Literal>(&segment)) {
      rendered.append(text::fromUtf8(literal->text));
      continue;
    }
    const auto& token = std::get<Token>(segment);
    switch (token.kind) {
      case Token::Kind::date:
        rendered.append(fields.date ? formatDate(*fields.date, token.format) : UnicodeString(u"sans-date"));
        break;
      case Token::Kind::vendor:
        rendered.append(sanitizeVendor(fields.vendor).value_or(UnicodeString(u"inconnu")));
        break;
      case Token::Kind::amount:
        rendered.append(fields.amount ? text::fromUtf8(formatAmount(*fields.amount)) : UnicodeString(u"montant-inconnu"));
        break;
      case Token::Kind::currency: rendered.append(slashesToDashes(fields.currency)); break;
      case Token::Kind::number: rendered.append(slashesToDashes(fields.invoiceNumber)); break;
      case Token::Kind::ext: rendered.append(kExtensionMarker); break;
    }
  }

  // The text before the first marker is the stem. The pieces after it are joined into the tail.
  auto pieces = text::split(rendered, kExtensionMarker);
  UnicodeString stem = pieces.front();
  UnicodeString tail;
  for (std::size_t i = 1; i < pieces.size(); ++i) tail.append(pieces[i]);

  // With the default pattern, the stem is, for example, "2024-03_Acme_12,50.". This drops the
  // pattern's own dot, because the suffix below supplies one.
  if (stem.endsWith(u".")) stem.truncate(stem.length() - 1);
  stem = collapseSeparators(stem);
  std::int32_t dots = 0;
  while (dots < stem.length() && stem[dots] == u'.') ++dots;
  // Leading dots go after collapsing, so the stem never starts the name with a dot. An empty stem
  // becomes "document".
  stem.remove(0, dots);
  if (stem.isEmpty()) stem = u"document";

  // The suffix is "." plus the extension plus the collapsed tail; with "pdf" and nothing after
  // {ext}, it is ".pdf".
  std::string suffix = "." + text::toUtf8(ext) + text::toUtf8(collapseSeparators(tail));
  std::string stemText = text::toUtf8(stem);
  std::string name = stemText + suffix;

  if (name.size() > kMaxFileNameBytes) {
    // The budget is the number of bytes left for the stem. The stem loses whole characters from
    // its end until it fits, so no cluster is split. A 150-byte stem with a 60-byte suffix is cut
    // to 140 bytes or fewer.
    std::size_t budget = suffix.size() >= kMaxFileNameBytes ? 0 : kMaxFileNameBytes - suffix.size();
    auto bounds = text::graphemeBoundaries(stem);
    std::size_t count = bounds.size() - 1;
    while (count > 0 && stemText.size() > budget) {
      --count;
      stemText = text::toUtf8(UnicodeString(stem, 0, bounds[count]));
    }
    name = stemText + suffix;
  }
  // Reached only when truncation emptied the stem, as when the suffix takes 200 bytes or more. The
  // name would then start with ".", so "document" is put in front, and the result is longer than
  // 200 bytes.
  if (!name.empty() && name.front() == '.') name = "document" + suffix;
  return name;
}

}  // namespace tavelo

std::size_t std::hash<tavelo::RenameFields>::operator()(const tavelo::RenameFields& f) const noexcept {
  std::size_t h = 0;
  tavelo::hashCombine(h, f.date);
  tavelo::hashCombine(h, f.vendor);
  tavelo::hashCombine(h, f.amount);
  tavelo::hashCombine(h, f.currency);
  tavelo::hashCombine(h, f.invoiceNumber);
  return h;
}

std::size_t std::hash<tavelo::RenameTemplate>::operator()(const tavelo::RenameTemplate& t) const noexcept {
  std::size_t h = std::hash<std::string>{}(t.pattern());
  for (const auto& s : t.segments()) {
    // The alternative's index is mixed in before each segment's contents, which tells a literal
    // apart from a token.
    tavelo::hashCombine(h, s.index());
    if (auto* l = std::get_if<tavelo::RenameTemplate::Literal>(&s)) {
      tavelo::hashCombine(h, l->text);
    } else {
      const auto& token = std::get<tavelo::RenameTemplate::Token>(s);
      tavelo::hashCombine(h, static_cast<int>(token.kind));
      tavelo::hashCombine(h, token.format);
    }
  }
  return h;
}
