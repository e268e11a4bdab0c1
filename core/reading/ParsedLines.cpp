#include "core/reading/ParsedLines.h"

#include <unicode/uchar.h>

#include <string_view>

#include "core/platform/Text.h"
#include "core/reading/FoldedPattern.h"
#include "core/reading/MoneyToken.h"

namespace tavelo {
namespace {

// The spacing accents that OCR leaves beside a letter, and the combining mark
// each becomes once moved onto the letter after it.
UChar32 combiningMarkFor(UChar32 c) {
  switch (c) {
    case 0x00B4: return 0x0301;
    case 0x0060: return 0x0300;
    case 0x02C6: return 0x0302;
    case 0x00A8: return 0x0308;
    case 0x02DC: return 0x0303;
    default: return 0;
  }
}

bool needsAccentRepair(const icu::UnicodeString& t) {
  const char16_t* p = t.getBuffer();
  for (std::int32_t i = 0, n = t.length(); i < n; ++i) {
    char16_t c = p[i];
    if (c < 0x0060) continue;  // most characters, at one comparison
    if (c == 0x00B4 || c == 0x0060 || c == 0x02C6 || c == 0x00A8 || c == 0x02DC || c == 0x00B8) return true;
  }
  return false;
}

// Whether a space stands right before a "," or a ".".
bool hasSpaceBeforeMark(const icu::UnicodeString& t) {
  const char16_t* p = t.getBuffer();
  for (std::int32_t i = 1, n = t.length(); i < n; ++i)
    if ((p[i] == u',' || p[i] == u'.') && p[i - 1] == u' ') return true;
  return false;
}

bool isSingle(const icu::UnicodeString& cluster, char16_t c) { return cluster.length() == 1 && cluster[0] == c; }

icu::UnicodeString repairSpacingAccents(const icu::UnicodeString& t) {
  auto b = text::graphemeBoundaries(t);
  std::vector<icu::UnicodeString> clusters;
  clusters.reserve(b.size());
  for (std::size_t i = 0; i + 1 < b.size(); ++i) clusters.emplace_back(t, b[i], b[i + 1] - b[i]);

  static const icu::UnicodeString kMovable(u"aeiouyAEIOUYnN");
  icu::UnicodeString out;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const auto& c = clusters[i];
    UChar32 mark = c.length() == 1 ? combiningMarkFor(c[0]) : 0;
    if (mark != 0) {
      bool moved = false;
      if (i > 0 && !isSingle(clusters[i - 1], u'\n')) {
        std::size_t j = i + 1;
        while (j < clusters.size() && (isSingle(clusters[j], u' ') || isSingle(clusters[j], u'\n'))) ++j;
        if (j < clusters.size() && j - i <= 2 && clusters[j].length() == 1 && kMovable.indexOf(clusters[j][0]) >= 0) {
          out.append(clusters[j]);
          out.append(mark);
          i = j;
          moved = true;
        }
      }
      if (!moved && c[0] == 0x0060) out.append(u'\'');
      continue;
    }
    if (isSingle(c, 0x00B8)) {
      out.append(static_cast<UChar32>(0x0327));
      continue;
    }
    out.append(c);
  }
  return out;
}

const text::Regex& spaceBeforeDecimalsPattern() {
  static const text::Regex pattern(uR"((?<=\d) +(?=[.,]\d{1,2}(?!\d)))");
  return pattern;
}

const text::Regex& clientHeaderPattern() {
  static const text::Regex pattern(
      uR"(^(bill(ed)? to|ship to|sold to|customer|client\b|destinataire|factur[ee]e? a\b|adresse de (facturation|livraison)|adresse d'installation|livre a\b|nom et prenom|nom de l'assure|beneficiaire|patient\b|assure\b))",
      text::Regex::kCaseInsensitive);
  return pattern;
}

// Every client header begins with one of these (the line is folded), so the
// pattern runs only on the few lines that do, and on those holding a letter
// it may match as others ("ﬁ", "ß").
bool mayStartClientHeader(const icu::UnicodeString& folded) {
  if (text::hasLettersFoldingToAscii(folded)) return true;
  static constexpr std::u16string_view kStarts[] = {u"bill",   u"ship to",      u"sold to", u"customer",  u"client",
                                                    u"destinataire", u"factur", u"adresse d", u"livre a", u"nom ",
                                                    u"beneficiaire", u"patient", u"assure"};
  std::u16string_view line(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
  for (auto start : kStarts)
    if (line.substr(0, start.size()) == start) return true;
  return false;
}

bool isLetterAt(const icu::UnicodeString& t, std::int32_t i) {
  return i >= 0 && i < t.length() && (U_GET_GC_MASK(t.char32At(i)) & U_GC_L_MASK) != 0;
}

// Every "0" after a letter, or before two letters, read as the letter "o"
// (an OCR zero, as in T0TAL or m0ntant); the same as replacing the matches of
// "(?<=\p{L})0|0(?=\p{L}{2})" by "o", without running a pattern over the line.
icu::UnicodeString repairOcrZeros(const icu::UnicodeString& f) {
  icu::UnicodeString out(f);
  for (std::int32_t i = f.indexOf(u'0'); i >= 0; i = f.indexOf(u'0', i + 1)) {
    bool afterLetter = i > 0 && isLetterAt(f, f.moveIndex32(i, -1));
    bool beforeTwoLetters = false;
    if (!afterLetter && isLetterAt(f, i + 1)) {
      std::int32_t second = f.moveIndex32(i + 1, 1);
      beforeTwoLetters = second < f.length() && isLetterAt(f, second);
    }
    if (afterLetter || beforeTwoLetters) out.setCharAt(i, u'o');
  }
  return out;
}

// Carriage returns, alone or before a line feed, to line feeds.
icu::UnicodeString unifyLineEnds(const icu::UnicodeString& input) {
  if (input.indexOf(u'\r') < 0) return input;
  const std::int32_t n = input.length();
  const char16_t* in = input.getBuffer();
  icu::UnicodeString out;
  char16_t* p = out.getBuffer(n);
  std::int32_t k = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (in[i] == u'\r') {
      p[k++] = u'\n';
      if (i + 1 < n && in[i + 1] == u'\n') ++i;
    } else {
      p[k++] = in[i];
    }
  }
  out.releaseBuffer(k);
  return out;
}

// Deletes the matches of the pattern, trying it only where a space follows a
// digit (the only places where its look-behind lets a match begin).
icu::UnicodeString removeSpacesBeforeDecimals(const icu::UnicodeString& t) {
  std::vector<std::int32_t> candidates;
  for (std::int32_t i = 1; i < t.length(); ++i)
    if (t[i] == u' ' && t[i - 1] != u' ' && u_isdigit(t.char32At(i - 1))) candidates.push_back(i);
  icu::UnicodeString out;
  std::int32_t copied = 0;
  forEachMatchAt(spaceBeforeDecimalsPattern(), t, candidates, [&](const icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t start = m.start(status), end = m.end(status);
    out.append(t, copied, start - copied);
    copied = end;
  });
  out.append(t, copied, t.length() - copied);
  return out;
}

}  // namespace

icu::UnicodeString normalizeText(const icu::UnicodeString& input) {
  icu::UnicodeString t = unifyLineEnds(input);
  if (needsAccentRepair(t)) t = repairSpacingAccents(t);
  t = text::nfc(t);
  const std::int32_t n = t.length();  // read before the buffer is opened
  char16_t* p = t.getBuffer(n);
  for (std::int32_t i = 0; i < n; ++i) {
    if (p[i] < 0x80 && p[i] != 0x0009) continue;  // most characters, at two comparisons
    switch (p[i]) {
      case 0x00A0: case 0x202F: case 0x2009: case 0x2007: case 0x2008: case 0x200A: case 0x0009:
        p[i] = u' ';
        break;
      case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2212:
        p[i] = u'-';
        break;
      case 0x2019: case 0x2018:
        p[i] = u'\'';
        break;
      default:
        break;
    }
  }
  t.releaseBuffer(n);
  if (hasSpaceBeforeMark(t)) t = removeSpacesBeforeDecimals(t);
  return t;
}

std::vector<icu::UnicodeString> nonEmptyLines(const icu::UnicodeString& t) {
  std::vector<icu::UnicodeString> out;
  for (const auto& piece : text::split(t, u'\n')) {
    icu::UnicodeString trimmed = text::trimHorizontal(piece);
    if (!trimmed.isEmpty()) out.push_back(std::move(trimmed));
  }
  return out;
}

ParsedLines::ParsedLines(const icu::UnicodeString& normalisedText) : text(normalisedText) {
  int remaining = 0;
  for (const auto& piece : text::split(normalisedText, u'\n')) {
    icu::UnicodeString line = text::trimHorizontal(piece);
    if (line.isEmpty()) {
      // A blank line ends a client block, except one right after its header.
      if (remaining <= 4) remaining = 0;
      continue;
    }
    icu::UnicodeString f = text::fold(line);
    bool client = false;
    if (mayStartClientHeader(f) && clientHeaderPattern().matchesAtStart(f)) {
      client = true;
      remaining = 5;
    } else if (remaining > 0) {
      if (!MoneyToken::scanMoneyTokens(line).empty()) {
        remaining = 0;
      } else {
        client = true;
        --remaining;
      }
    }
    if (client) clientLines.insert(lines.size());
    lines.push_back(line);
    folded.push_back(f.indexOf(u'0') >= 0 ? repairOcrZeros(f) : f);
  }
}

}  // namespace tavelo
