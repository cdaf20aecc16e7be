#pragma once
// The open repository's sealed objects and key, kept after a successful open so that its
// history can be read later without asking the gateway again. Holds ciphertext only: every
// object is still opened and verified when it is read. The DEK stays in its self-wiping type,
// so dropping the last reference clears it.
#include "vantrel_core_git/oid.h"
#include "vantrel_crypto/dek.h"
#include "vantrel_desktop/core/map_source.h"

namespace vantrel::desktop {

struct KeptRepo {
  MapSource source;  // the object map as received, decoded from hex, never decrypted whole
  crypto::Dek dek;
  git::Oid head;
};

}  // namespace vantrel::desktop
