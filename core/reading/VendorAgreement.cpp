/*
 * Decides which vendor candidates name the same vendor and how many candidates on other lines back
 * each one. The constructor gives each distinct comparison key a dense id, counts candidates per
 * id and per (id, line), then links every pair of ids that name the same vendor. matchesOf and
 * support only read those links and counts. support also fills a memo, so it is not const. The
 * candidates are held by reference and must outlive the object.
 */
#include "core/reading/VendorAgreement.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/platform/Text.h"

namespace tavelo {

using UString = icu::UnicodeString;

namespace {

std::u16string toU16(const UString& s) { return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length())); }

// The words are sorted and deduplicated so that std::includes in sameVendor can test them as
// sorted ranges. For key "a b", the joined words "ab" have 2 characters, so wordsLongEnough is
// false.
VendorAgreement::NameKey makeNameKey(const UString& key) {
  using NameKey = VendorAgreement::NameKey;
  NameKey k;
  k.key = key;
  for (std::int32_t i = 0; i < key.length(); ++i)
    if (key[i] != u' ') k.withoutSpaces.push_back(key[i]);
  for (const auto& w : text::splitOnSpaces(key)) k.words.push_back(toU16(w));
  std::sort(k.words.begin(), k.words.end());
  k.words.erase(std::unique(k.words.begin(), k.words.end()), k.words.end());
  std::u16string joined;
  for (const auto& w : k.words) joined += w;
  k.wordsLongEnough = text::graphemeCount(UString(joined.data(), static_cast<std::int32_t>(joined.size()))) > 2;
  return k;
}

// Example: "le bon pain" and "bon pain" have sorted words {bon, le, pain} and {bon, pain}. The
// smaller set is included in the larger, and "bonpain" has 7 characters, so they match. When the
// word counts are equal, `a` is taken as the smaller.
bool sameVendor(const VendorAgreement::NameKey& a, const VendorAgreement::NameKey& b) {
  using NameKey = VendorAgreement::NameKey;
  // An empty key never matches anything, not even itself.
  if (a.key.isEmpty() || b.key.isEmpty()) return false;
  if (a.key == b.key || a.withoutSpaces == b.withoutSpaces) return true;
  const NameKey& smaller = a.words.size() <= b.words.size() ? a : b;
  const NameKey& larger = a.words.size() <= b.words.size() ? b : a;
  return std::includes(larger.words.begin(), larger.words.end(), smaller.words.begin(), smaller.words.end()) &&
         smaller.wordsLongEnough;
}

}  // namespace

VendorAgreement::VendorAgreement(const std::vector<VendorFinder::Candidate>& candidates,
                                 const std::vector<UString>& keys)
    : m_candidates(candidates) {
  std::unordered_map<std::u16string, int> ids;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A repeated key finds its existing id, while a new key gets the next id. Ids therefore run
    // from 0 in first-seen order. `keys` must be at least as long as `candidates`.
    auto [it, fresh] = ids.emplace(toU16(keys[i]), static_cast<int>(m_keys.size()));
    if (fresh) {
      m_keys.push_back(makeNameKey(keys[i]));
      m_count.push_back(0);
    }
    m_keyOf.push_back(it->second);
    ++m_count[static_cast<std::size_t>(it->second)];
    // This counts candidates with this key on this line, which support later subtracts.
    ++m_onLine[lineKey(it->second, candidates[i].line)];
  }
  m_related.resize(m_keys.size());

  std::unordered_map<std::u16string, std::vector<int>> byWord, byWithoutSpaces;
  for (std::size_t id = 0; id < m_keys.size(); ++id) {
    // Empty keys are left out of both indexes, so they relate to no other key.
    if (m_keys[id].key.isEmpty()) continue;
    byWithoutSpaces[m_keys[id].withoutSpaces].push_back(static_cast<int>(id));
    for (const auto& w : m_keys[id].words) byWord[w].push_back(static_cast<int>(id));
  }
  std::unordered_set<std::uint64_t> seen;
  auto relate = [&](int a, int b) {
    if (a == b) return;
    // The unordered pair is packed as min<<32 | max. A pair found by both passes is therefore
    // linked once, in both directions.
    std::uint64_t pair = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
    if (!seen.insert(pair).second) return;
    m_related[static_cast<std::size_t>(a)].push_back(b);
    m_related[static_cast<std::size_t>(b)].push_back(a);
  };
  for (const auto& [text, group] : byWithoutSpaces)
    for (std::size_t i = 0; i < group.size(); ++i)
      for (std::size_t j = i + 1; j < group.size(); ++j) relate(group[i], group[j]);
  for (std::size_t id = 0; id < m_keys.size(); ++id) {
    const NameKey& k = m_keys[id];
    if (k.key.isEmpty()) continue;
    // Any key whose words all appear in this one's superset shares this key's rarest word.
    // Scanning only the holders of that word finds every superset. The key itself is in that list,
    // and relate ignores it.
    const std::vector<int>* rarest = nullptr;
    for (const auto& w : k.words) {
      const auto& holders = byWord[w];
      if (!rarest || holders.size() < rarest->size()) rarest = &holders;
    }
    for (int other : *rarest) {
      const NameKey& o = m_keys[static_cast<std::size_t>(other)];
      // Requiring k to have no more words than o makes k the subset side that sameVendor tests.
      if (k.words.size() <= o.words.size() && sameVendor(k, o)) relate(static_cast<int>(id), other);
    }
  }
}

// For an empty key, every entry is false, including candidate i's own.
std::vector<bool> VendorAgreement::matchesOf(std::size_t i) const {
  int id = m_keyOf[i];
  std::vector<bool> sameKey(m_keys.size(), false);
  if (!m_keys[static_cast<std::size_t>(id)].key.isEmpty()) {
    sameKey[static_cast<std::size_t>(id)] = true;
    for (int other : m_related[static_cast<std::size_t>(id)]) sameKey[static_cast<std::size_t>(other)] = true;
  }
  std::vector<bool> out(m_keyOf.size());
  for (std::size_t j = 0; j < m_keyOf.size(); ++j) out[j] = sameKey[static_cast<std::size_t>(m_keyOf[j])];
  return out;
}

// Example: candidate i's key has 3 candidates, one of them on i's line. A related key has 2
// candidates, none on that line. Support is (3-1)+(2-0)=4. The result depends only on (id, line),
// so it is memoized by that pair. Empty keys return 0 without a memo entry.
int VendorAgreement::support(std::size_t i) {
  int id = m_keyOf[i];
  std::int64_t line = m_candidates[i].line;
  if (m_keys[static_cast<std::size_t>(id)].key.isEmpty()) return 0;
  auto memo = m_support.find(lineKey(id, line));
  if (memo != m_support.end()) return memo->second;
  std::int64_t total = m_count[static_cast<std::size_t>(id)] - onLine(id, line);
  for (int other : m_related[static_cast<std::size_t>(id)])
    total += m_count[static_cast<std::size_t>(other)] - onLine(other, line);
  int result = static_cast<int>(total);
  m_support.emplace(lineKey(id, line), result);
  return result;
}

// A pair with no entry means no candidates of that key on that line.
std::int64_t VendorAgreement::onLine(int id, std::int64_t line) const {
  auto it = m_onLine.find(lineKey(id, line));
  return it == m_onLine.end() ? 0 : it->second;
}

}  // namespace tavelo
