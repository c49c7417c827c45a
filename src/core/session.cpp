/*
 * Defines the shared session object, which starts with the header's member defaults.
 */
#include "core/session.h"

session_state session;
