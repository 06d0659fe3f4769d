/*
 * Defines the two sentinel errors Queue returns, matched with Is().
 */
#include "base/queue.h"

namespace tovc::base {

const Error ErrQueueClosed = Error::New("queue closed");
const Error ErrTimeout = Error::New("timed out");

}  // namespace tovc::base
