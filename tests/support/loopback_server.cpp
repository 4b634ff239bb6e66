#include "support/loopback_server.h"
