/*
 * Builds StoreError values through named constructors and turns them into the text shown to the
 * user. The engine and system constructors both produce the engine kind, the system one adding an
 * errno and a path on top of the engine fields. The description method chooses its wording by
 * kind. For the engine kind it prefers the system's error text when an errno is set, and otherwise
 * gives a French wording of SQLite's primary code with the full code appended.
 */
#include "core/store/StoreError.h"

#include "core/platform/SystemErrorText.h"

namespace tavelo {
namespace {

// SQLite's primary result codes (the low byte of an extended code), worded
// for the user.
std::string engineDescription(int code) {
  // Masking keeps the low byte, so an extended code such as 1034 (1034 & 0xff = 10) gets the disk
  // input/output wording, while description still prints the full 1034.
  switch (code & 0xff) {
    case 1: return "Erreur de la base de données";
    case 2: return "Erreur interne du moteur de base de données";
    case 3: return "Accès à la base de données refusé";
    case 4: return "Opération abandonnée";
    case 5: return "La base de données est occupée par un autre programme";
    case 6: return "Une table de la base de données est verrouillée";
    case 7: return "Mémoire insuffisante";
    case 8: return "La base de données est en lecture seule";
    case 9: return "Opération interrompue";
    case 10: return "Erreur d'entrée/sortie sur le disque";
    case 11: return "Le fichier de la base de données est endommagé";
    case 12: return "Opération inconnue du moteur de base de données";
    case 13: return "La base de données ou le disque est plein";
    case 14: return "Impossible d'ouvrir le fichier de la base de données";
    case 15: return "Erreur de verrouillage du fichier de la base de données";
    case 16: return "La base de données est vide";
    case 17: return "Le schéma de la base de données a changé";
    case 18: return "Donnée trop volumineuse";
    case 19: return "Contrainte de la base de données non respectée";
    case 20: return "Type de donnée inattendu";
    case 21: return "Moteur de base de données mal employé";
    case 22: return "Fichiers volumineux non pris en charge";
    case 23: return "Autorisation refusée";
    case 24: return "Format de la base de données incorrect";
    case 25: return "Paramètre hors limites";
    case 26: return "Le fichier n'est pas une base de données";
    // Codes outside 1 to 26, including 0, get the generic wording.
    default: return "Erreur de la base de données";
  }
}

}  // namespace

StoreError StoreError::engine(int code, std::string message) {
  StoreError e;
  e.kind = Kind::engine;
  e.code = code;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::system(int code, int errnoValue, std::string path, std::string message) {
  // Built on engine, so the kind stays engine; only a nonzero systemError and the path set it
  // apart, and description tests systemError first.
  StoreError e = engine(code, std::move(message));
  e.systemError = errnoValue;
  e.path = std::move(path);
  return e;
}

StoreError StoreError::incompatibleFile(std::string message) {
  StoreError e;
  e.kind = Kind::incompatibleFile;
  e.message = std::move(message);
  return e;
}

StoreError StoreError::vendorNotFound(const Uuid& id) {
  StoreError e;
  e.kind = Kind::vendorNotFound;
  e.vendorID = id;
  return e;
}

StoreError StoreError::duplicateVendorName(std::string normalizedName) {
  StoreError e;
  e.kind = Kind::duplicateVendorName;
  e.normalizedName = std::move(normalizedName);
  return e;
}

std::string StoreError::description() const {
  switch (kind) {
    case Kind::engine:
      // With an errno set, the output shows the system's text and the path instead of the SQLite
      // code.
      if (systemError != 0) return systemErrorDescription(systemError) + " (" + path + ")";
      return engineDescription(code) + " (SQLite " + std::to_string(code) + ")";
    case Kind::incompatibleFile: return message;
    case Kind::vendorNotFound: return "vendorNotFound(" + vendorID.toString() + ")";
    case Kind::duplicateVendorName: return "duplicateVendorName(\"" + normalizedName + "\")";
  }
  // Reached only when kind holds a value outside the four named cases.
  return message;
}

}  // namespace tavelo
