// The documents the pipeline, application-state and window tests drop into
// an inbox, as plain text files: one the rules read with confidence and two
// they hold for review. One set, so that the three kinds of test exercise
// the same reading.
#pragma once

namespace tavelo::testing {

// Vendor (EDF SA), date (15 March 2026) and total (59,99 €) all found with
// confidence: filed at once.
inline constexpr const char* kConfidentInvoice =
    "EDF SA\n"
    "Facture n° 12345\n"
    "Date de facture : 15/03/2026\n"
    "Total TTC : 59,99 €\n";

// A till receipt with a vendor but neither date nor amount: held in the inbox
// for review.
inline constexpr const char* kHeldReceipt = "Boulangerie Martin\nTicket de caisse\nMerci de votre visite\n";

// Neither date nor amount: held in the inbox for review.
inline constexpr const char* kVagueNote = "quelques mots sans montant ni date\n";

}  // namespace tavelo::testing
