// French descriptions of the system's error numbers, for the texts the user
// reads ("Classement impossible : Aucun espace disponible sur le
// périphérique (file:///…)"). The C library's strerror() speaks English, and
// the application's messages are French throughout.
//
// Thread contract: pure functions, safe from any thread.
#pragma once

#include <string>
#include <system_error>

namespace tavelo {

// A short French phrase for an errno value, capitalised, without a final
// full stop ("Permission refusée"). A number without a phrase of its own
// reads "Erreur système n° <number>".
std::string systemErrorDescription(int errnoValue);

// The same for an error code: errno values of the generic and system
// categories get their French phrase; a code of another category keeps its
// own message.
std::string systemErrorDescription(const std::error_code& code);

}  // namespace tavelo
