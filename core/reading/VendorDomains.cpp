// The domain scanner of the vendor finder: mail, web and bare domains of a
// folded line, found in one linear pass.
#include "core/reading/VendorFinder.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <cstdlib>
#include <string>

namespace tavelo {
namespace {

using UString = icu::UnicodeString;

const icu::UnicodeSet& regexWordCharacters() {
  // The characters of \w (and of \b) in ICU regular expressions.
  static const icu::UnicodeSet* set = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* s = new icu::UnicodeSet(UString(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"), status);
    if (U_FAILURE(status)) std::abort();
    s->freeze();
    return s;
  }();
  return *set;
}

bool asciiEqualsIgnoringCase(UChar32 c, char16_t lower) {
  return c == lower || (lower >= u'a' && lower <= u'z' && c == lower - 32);
}

}  // namespace

std::vector<VendorFinder::DomainMatch> VendorFinder::scanDomains(const icu::UnicodeString& s) {
  // Works on code points; every table below is filled in one pass, so the
  // whole scan is linear where the regular expression would backtrack over
  // long runs of word characters.
  // Every address holds a dot between two characters of a label.
  bool dotted = false;
  auto mayBeLabel = [](char16_t c) {
    return c >= 0x80 || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
  };
  for (std::int32_t i = s.indexOf(u'.'); i >= 0 && !dotted; i = s.indexOf(u'.', i + 1))
    dotted = i > 0 && i + 1 < s.length() && mayBeLabel(s[i - 1]) && mayBeLabel(s[i + 1]);
  if (!dotted) return {};
  std::vector<UChar32> cp;
  std::vector<std::int32_t> offset;
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    cp.push_back(c);
    offset.push_back(i);
    i += U16_LENGTH(c);
  }
  const std::int32_t n = static_cast<std::int32_t>(cp.size());
  offset.push_back(s.length());
  if (n == 0) return {};

  const auto& words = regexWordCharacters();
  std::vector<char> isWord(static_cast<std::size_t>(n)), isLabel(static_cast<std::size_t>(n)),
      isLocal(static_cast<std::size_t>(n)), isExtend(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    UChar32 c = cp[static_cast<std::size_t>(i)];
    bool ascii = c < 0x80;
    bool w = ascii ? (u_isalnum(c) || c == u'_') : words.contains(c);
    isWord[static_cast<std::size_t>(i)] = w;
    isLabel[static_cast<std::size_t>(i)] = w || c == u'-';                                  // [\w-]
    isLocal[static_cast<std::size_t>(i)] = w || c == u'-' || c == u'.' || c == u'+';        // [\w.+-]
    isExtend[static_cast<std::size_t>(i)] =
        !ascii && (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR);
  }
  auto at = [](const std::vector<char>& v, std::int32_t i) { return v[static_cast<std::size_t>(i)] != 0; };
  auto cpAt = [&](std::int32_t i) { return cp[static_cast<std::size_t>(i)]; };

  // \b as ICU reads it: never before a combining character; otherwise the
  // character here and the last non-combining one before differ in \w.
  std::vector<char> wordBefore(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t i = 0; i < n; ++i)
    wordBefore[static_cast<std::size_t>(i) + 1] = at(isExtend, i) ? wordBefore[static_cast<std::size_t>(i)] : at(isWord, i);
  auto boundary = [&](std::int32_t p) {
    bool here = false;
    if (p < n) {
      if (at(isExtend, p)) return false;
      here = at(isWord, p);
    }
    return here != (wordBefore[static_cast<std::size_t>(p)] != 0);
  };

  // labelEnd[i]: end of the run of [\w-] from i; localEnd[i]: of [\w.+-].
  // hostEnd[i]: end of [\w-]+(?:\.[\w-]+)* from i (all greedy).
  // bareEnd[i]: end of (?:[\w-]+\.)+(?:fr|com|...)\b from i, or -1.
  std::vector<std::int32_t> labelEnd(static_cast<std::size_t>(n) + 1, n), localEnd(labelEnd), hostEnd(labelEnd),
      bareEnd(static_cast<std::size_t>(n) + 1, -1);
  static const char16_t* const kEndings[] = {u"fr", u"com", u"io", u"dev", u"net", u"org", u"eu", u"co", u"app", u"ai"};
  auto endingAt = [&](std::int32_t t) -> std::int32_t {
    for (const char16_t* e : kEndings) {
      std::int32_t len = static_cast<std::int32_t>(std::char_traits<char16_t>::length(e));
      if (t + len > n) continue;
      bool same = true;
      for (std::int32_t k = 0; k < len && same; ++k) same = asciiEqualsIgnoringCase(cpAt(t + k), e[k]);
      if (same && boundary(t + len)) return t + len;
    }
    return -1;
  };
  for (std::int32_t i = n - 1; i >= 0; --i) {
    auto u = static_cast<std::size_t>(i);
    labelEnd[u] = at(isLabel, i) ? labelEnd[u + 1] : i;
    localEnd[u] = at(isLocal, i) ? localEnd[u + 1] : i;
    std::int32_t e = labelEnd[u];
    bool dotThenLabel = e > i && e + 1 < n && cpAt(e) == u'.' && at(isLabel, e + 1);
    hostEnd[u] = dotThenLabel ? hostEnd[static_cast<std::size_t>(e) + 1] : e;
    if (e > i && e < n && cpAt(e) == u'.') {
      // Greedy: as many "label." as can still be followed by an ending.
      std::int32_t t = e + 1;
      bareEnd[u] = (t < n && bareEnd[static_cast<std::size_t>(t)] >= 0) ? bareEnd[static_cast<std::size_t>(t)] : endingAt(t);
    }
  }
  auto validHost = [&](std::int32_t h) {
    return h < n && at(isLabel, h) && hostEnd[static_cast<std::size_t>(h)] > labelEnd[static_cast<std::size_t>(h)];
  };
  auto webPrefix = [&](std::int32_t p) -> std::int32_t {
    auto is = [&](std::int32_t at, const char16_t* lit) {
      for (std::int32_t k = 0; lit[k]; ++k)
        if (at + k >= n || !asciiEqualsIgnoringCase(cpAt(at + k), lit[k])) return false;
      return true;
    };
    if (is(p, u"https://")) return 8;
    if (is(p, u"http://")) return 7;
    if (is(p, u"www.")) return 4;
    return 0;
  };

  std::vector<DomainMatch> out;
  auto emit = [&](std::int32_t start, std::int32_t end, int kind, std::int32_t host) {
    out.push_back(DomainMatch{offset[static_cast<std::size_t>(start)], offset[static_cast<std::size_t>(end)], kind,
                              offset[static_cast<std::size_t>(host)], offset[static_cast<std::size_t>(end)]});
  };
  for (std::int32_t p = 0; p < n;) {
    auto u = static_cast<std::size_t>(p);
    std::int32_t q = localEnd[u];
    if (q > p && q < n && cpAt(q) == u'@' && validHost(q + 1)) {
      std::int32_t end = hostEnd[static_cast<std::size_t>(q) + 1];
      emit(p, end, 1, q + 1);
      p = end;
      continue;
    }
    if (std::int32_t prefix = webPrefix(p); prefix > 0 && validHost(p + prefix)) {
      std::int32_t end = hostEnd[static_cast<std::size_t>(p + prefix)];
      emit(p, end, 2, p + prefix);
      p = end;
      continue;
    }
    if (bareEnd[u] >= 0 && boundary(p)) {
      std::int32_t end = bareEnd[u];
      emit(p, end, 3, p);
      p = end;
      continue;
    }
    ++p;
  }
  return out;
}

}  // namespace tavelo
