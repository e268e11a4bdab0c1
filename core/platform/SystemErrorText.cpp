/*
 * Maps errno numbers to fixed French phrases with one switch, and falls back to a numbered phrase
 * for any value the switch does not list. std::error_code values of the generic or system category
 * go through the same table; a code of any other category keeps its own message().
 */
#include "core/platform/SystemErrorText.h"

#include <cerrno>

namespace tavelo {

// A value with no case of its own, for example 12345, reads "Erreur système n° 12345". Every case
// must be a distinct number. On a platform where two listed macros share a value, the switch would
// have a duplicate case and fail to compile, so only one of them can appear.
std::string systemErrorDescription(int errnoValue) {
  switch (errnoValue) {
    case EPERM: return "Opération non permise";
    case ENOENT: return "Aucun fichier ou dossier de ce nom";
    case EINTR: return "Appel système interrompu";
    case EIO: return "Erreur d'entrée/sortie";
    case ENXIO: return "Aucun périphérique ou adresse de ce type";
    case E2BIG: return "Liste d'arguments trop longue";
    case EBADF: return "Descripteur de fichier incorrect";
    case EAGAIN: return "Ressource temporairement indisponible";
    case ENOMEM: return "Mémoire insuffisante";
    case EACCES: return "Permission refusée";
    case EFAULT: return "Adresse incorrecte";
    case EBUSY: return "Périphérique ou ressource occupé";
    case EEXIST: return "Le fichier existe déjà";
    case EXDEV: return "Lien entre deux volumes impossible";
    case ENODEV: return "Aucun périphérique de ce type";
    case ENOTDIR: return "N'est pas un dossier";
    case EISDIR: return "Est un dossier";
    case EINVAL: return "Argument invalide";
    case ENFILE: return "Trop de fichiers ouverts dans le système";
    case EMFILE: return "Trop de fichiers ouverts";
    case ETXTBSY: return "Fichier texte occupé";
    case EFBIG: return "Fichier trop volumineux";
    case ENOSPC: return "Aucun espace disponible sur le périphérique";
    case ESPIPE: return "Positionnement impossible";
    case EROFS: return "Système de fichiers en lecture seule";
    case EMLINK: return "Trop de liens";
    case EPIPE: return "Tube brisé";
    case ENAMETOOLONG: return "Nom de fichier trop long";
    case ENOSYS: return "Fonction non implantée";
    case ENOTEMPTY: return "Dossier non vide";
    case ELOOP: return "Trop de niveaux de liens symboliques";
    case EOVERFLOW: return "Valeur trop grande pour le type de données";
    // This case is ENOTSUP only. Its twin EOPNOTSUPP must not get a case of its own here, because
    // on platforms where the two share a number that would be a duplicate case.
    case ENOTSUP: return "Opération non prise en charge";
    case ETIMEDOUT: return "Délai d'attente dépassé";
    case ECONNREFUSED: return "Connexion refusée";
    case EHOSTUNREACH: return "Aucune route vers l'hôte";
    case ESTALE: return "Descripteur de fichier réseau périmé";
    case EDQUOT: return "Quota d'espace disque dépassé";
    case ECANCELED: return "Opération annulée";
    default: return "Erreur système n° " + std::to_string(errnoValue);
  }
}

// On POSIX systems, codes in the system category hold errno numbers, so both categories can read
// the same table.
std::string systemErrorDescription(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category())
    return systemErrorDescription(code.value());
  // Any other category is left to its own category's message() text, which may not be French.
  return code.message();
}

}  // namespace tavelo
