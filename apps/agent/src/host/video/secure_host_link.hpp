#pragma once

// The secure-desktop part of the installed host link: the privileged host
// starts the capture helper on the secure desktop and hands its pipe ends
// and process over (windows-native/secure_desktop.hpp); this side adopts
// them and speaks the capture link over the adopted pipes.

#include "host/video/capture_link.hpp"

namespace ostrel::agent {

// The installed host link's part while one is installed, else null.
SecureHostLookup installed_secure_host();

}  // namespace ostrel::agent
