#include "broker_url.h"

namespace tovc {

const char* const brokerURL = TOVC_BROKER_URL;

}  // namespace tovc
