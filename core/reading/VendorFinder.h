// VendorFinder: reads the vendor (the issuer of an invoice or receipt) from
// the lines of one document.
//
// Six independent rules propose names with a score: an explicit supplier
// label, a civility title, the company-registration line, a legal form, a
// mail or web domain, and the header lines. Names of the customer's address
// block are dropped, the best candidate wins, and agreement or conflict
// between the rules raises or caps its confidence.
//
// Thread contract: a finder is a read-only view of one line model and may be
// used from any thread; the word tables and shared patterns are built once.
//
// The finder is spread by idea: the rules (VendorRules.cpp), the word tables
// and patterns (VendorWords.h), the domain scanner (VendorDomains.cpp) and the
// agreement between candidates (VendorAgreement.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "core/model/ExtractedField.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {

class VendorFinder {
 public:
  struct Candidate {
    icu::UnicodeString name;  // the cleaned display name
    double score = 0;         // 0 to 1, higher is stronger
    std::int64_t line = 0;    // index of the line that gave the name
  };

  // One address found by the domain scanner, in UTF-16 offsets of the
  // scanned text: the whole match and the host it names. `kind` is 1 for the
  // domain of a mail address, 2 for the host of a web address, 3 for a bare
  // domain with a known ending.
  struct DomainMatch {
    std::int32_t start = 0, end = 0;
    int kind = 0;
    std::int32_t hostStart = 0, hostEnd = 0;
    friend bool operator==(const DomainMatch&, const DomainMatch&) = default;
  };

  // REQUIRES: `doc` outlives the finder.
  explicit VendorFinder(const ParsedLines& doc) : m_doc(doc) {}

  // The vendor's display name with its confidence and origin.
  ExtractedField<std::string> findVendor() const;

  // The rules, each giving its candidates in line order.
  std::vector<Candidate> labelledVendors() const;
  std::vector<Candidate> civilityVendors() const;
  std::vector<Candidate> registrationVendors() const;
  std::vector<Candidate> legalFormVendors() const;
  std::vector<Candidate> domainVendors() const;
  std::vector<Candidate> headerVendors() const;

  // A line that may carry the issuer's name at the top of the document.
  bool isHeaderLine(std::size_t index) const;
  std::vector<icu::UnicodeString> clientLineTexts() const;

  // A raw name in its display form, or nothing when it is not a usable name.
  static std::optional<icu::UnicodeString> cleanVendorCandidate(const icu::UnicodeString& raw);
  // At least 85 % of the letters are upper case (false without letters).
  static bool isMostlyUppercase(const icu::UnicodeString& text);
  // How many candidates on other lines name the same vendor as `candidate`.
  static int vendorSupport(const Candidate& candidate, const std::vector<Candidate>& all);

  // Every mail, web or bare domain of a folded line, in order, with the
  // leftmost-first matches of
  //   [\w.+-]+@([\w-]+(?:\.[\w-]+)+)|(?:https?://|www\.)([\w-]+(?:\.[\w-]+)+)
  //   |\b((?:[\w-]+\.)+(?:fr|com|io|dev|net|org|eu|co|app|ai))\b
  // (case-insensitive), found in time linear in the line's length.
  static std::vector<DomainMatch> scanDomains(const icu::UnicodeString& folded);

 private:
  // The header rule, given the registration rule's candidates (for its bonus).
  std::vector<Candidate> headerVendors(const std::vector<Candidate>& registration) const;

  const ParsedLines& m_doc;
};

}  // namespace tavelo
