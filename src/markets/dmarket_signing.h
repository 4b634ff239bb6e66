#pragma once

#include <cstddef>
#include <string_view>

#include "net/http_client.h"
#include "storage/user_secret.h"

namespace vintrel {

// CS2 on DMarket.
inline constexpr const char* DMARKET_GAME_ID = "a8db";
inline constexpr double DMARKET_GET_TIMEOUT_SECONDS = 35.0;

// The headers of a signed DMarket request: X-Api-Key (the public key as lower-case
// hex), X-Sign-Date (Unix seconds from the clock seam), X-Request-Sign ("dmar ed25519 "
// and the Ed25519 signature of method + path_with_query + timestamp as lower-case hex),
// Accept and User-Agent.
//
// Both keys are hex text; blanks around them and between digit pairs, and upper case,
// are accepted. The public key is 32 bytes; the secret key is either the 32-byte seed or
// libsodium's 64-byte secret key (seed followed by the public key), and must belong to
// the public key. Every failed check throws MarketError with a message that never
// quotes a key. The decoded secret bytes are wiped before returning.
HeaderList dmarket_signed_headers(std::string_view method, std::string_view path_with_query,
                                  const SecretString& public_key, const SecretString& secret_key);

// A signed GET of a DMarket API path. The parameters are form-encoded once, in their
// order, and that text is both what is signed and what is sent. The response comes back
// as it is, whatever its status; a body larger than max_body_bytes fails the request.
HttpResponse dmarket_get(std::string_view path, const QueryParams& params, const SecretString& public_key,
                         const SecretString& secret_key, double timeout_seconds = DMARKET_GET_TIMEOUT_SECONDS,
                         HttpClient& http = HttpClient::shared(),
                         std::size_t max_body_bytes = HttpRequest::DEFAULT_MAX_BODY_BYTES);

} // namespace vintrel
