// pdfWithinBounds: streams that inflate beyond a bound, alone or together,
// and images of too many pixels are caught from the raw bytes; ordinary PDFs
// and streams that are not zlib data pass.
#include "core/platform/PdfBounds.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/reading/ExtractionFixtures.h"

namespace tavelo {
namespace {

// Compresses at level 9 into a buffer of compressBound's worst-case size, then trims the buffer to
// the size compress2 wrote back into `size`.
std::string deflated(const std::string& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            uLong(bytes.size()), 9);
  out.resize(size);
  return out;
}

// zlib data that starts with `stored` kept as it is (an uncompressed block),
// then `rest` compressed.
std::string deflatedAfterStored(const std::string& stored, const std::string& rest) {
  z_stream z{};
  // Z_NO_COMPRESSION writes `stored` literally into the output. Z_FULL_FLUSH then ends that block
  // on a byte boundary before deflateParams switches to level 9 for `rest`.
  deflateInit(&z, Z_NO_COMPRESSION);
  // The extra 1024 bytes leave room for the stored block's header and the flush markers beyond
  // compressBound.
  std::string out(compressBound(uLong(stored.size() + rest.size())) + 1024, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  z.avail_in = uInt(stored.size());
  deflate(&z, Z_FULL_FLUSH);
  deflateParams(&z, 9, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
  z.avail_in = uInt(rest.size());
  deflate(&z, Z_FINISH);
  // total_out counts every byte deflate produced across both calls.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// /Length is the exact byte count of `data`, and "stream\r\n" comes before the data.
std::string streamObject(int number, const std::string& dictionary, const std::string& data) {
  return std::to_string(number) + " 0 obj\n<< " + dictionary + " /Length " + std::to_string(data.size()) +
         " >>\nstream\r\n" + data + "\nendstream\nendobj\n";
}

bool within(const std::string& pdf, const PdfBounds& bounds) {
  return pdfWithinBounds(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size(), bounds);
}

TEST(PdfBoundsTest, StreamsAndImagesBeyondTheBoundsAreCaught) {
  PdfBounds bounds;
  // A 2,000,000-space stream inflates past the 1,000,000 bound alone. The 800,000-space ones pass
  // alone, and two of them make 1,600,000. Four make 3,200,000, which is past the 3,000,000 total.
  bounds.maxStreamBytes = 1'000'000;
  bounds.maxTotalStreamBytes = 3'000'000;
  // 2000 × 1000 = 2,000,000 pixels is caught. 1000 × 1000 = 1,000,000 is expected to pass, so a
  // count equal to the bound passes.
  bounds.maxImagePixels = 1'000'000;
  const std::string head = "%PDF-1.4\n";
  const std::string twoMegabytes = deflated(std::string(2'000'000, ' '));
  const std::string oneHalf = deflated(std::string(800'000, ' '));

  struct Case {
    const char* name;
    std::string pdf;
    bool within;
  };
  const Case cases[] = {
      {"an ordinary PDF", fixtures::makePdf({fixtures::PdfPageLayout{}}), true},
      {"a stream inflating beyond its bound", head + streamObject(4, "/Filter /FlateDecode", twoMegabytes), false},
      {"streams within their own bound", head + streamObject(4, "/Filter /FlateDecode", oneHalf) +
                                             streamObject(5, "/Filter /FlateDecode", oneHalf), true},
      {"streams beyond the bound together",
       head + streamObject(4, "/Filter /FlateDecode", oneHalf) + streamObject(5, "/Filter /FlateDecode", oneHalf) +
           streamObject(6, "/Filter /FlateDecode", oneHalf) + streamObject(7, "/Filter /FlateDecode", oneHalf),
       false},
      {"a stream that is no zlib data", head + streamObject(4, "/Filter /DCTDecode", std::string(3'000'000, 'x')),
       true},
      {"an image of too many pixels",
       head + streamObject(4, "/Subtype /Image /Width 2000 /Height 1000 /Filter /DCTDecode", "jpeg"), false},
      {"an image within the bound",
       head + streamObject(4, "/Subtype /Image /Width 1000 /Height 1000 /Filter /DCTDecode", "jpeg"), true},
      {"a stream holding the word endstream before it inflates beyond its bound",
       head + streamObject(4, "/Filter /FlateDecode", deflatedAfterStored("\nendstream\n", std::string(2'000'000, ' '))),
       false},
      {"sizes by reference are not read",
       head + streamObject(4, "/Subtype /Image /Width 9 0 R /Height 9 0 R /Filter /DCTDecode", "jpeg"), true},
  };
  // Each case is checked on its own, with its name printed on failure.
  for (const Case& c : cases) EXPECT_EQ(within(c.pdf, bounds), c.within) << c.name;
}

}  // namespace
}  // namespace tavelo
