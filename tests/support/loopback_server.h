#pragma once
// Placeholder: the loopback HTTP server arrives with the HTTP client.
