// What the benchmarks fill their stores with: a distinct 64-digit hash per
// document and invoice-like text of about `length` bytes, cut on a whole
// UTF-8 character.
#pragma once

#include <cstdio>
#include <random>
#include <string>

namespace tavelo::bench {

inline std::string hashFor(int n) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, "%064x", n * 2654435761u);
  std::string hex(buffer);
  std::string index = std::to_string(n);
  return hex.substr(0, 64 - index.size()) + index;
}

inline std::string textFor(std::mt19937& rng, std::size_t length = 2000) {
  static const char* kWords[] = {"facture", "total", "TTC", "montant", "TVA", "20%", "client", "Paris",
                                 "service", "abonnement", "référence", "échéance", "59,99", "€", "virement"};
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  while (text.size() < length) {
    text += kWords[pick(rng)];
    text += (text.size() % 70 < 8) ? '\n' : ' ';
  }
  text.resize(length);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

}  // namespace tavelo::bench
