#pragma once
// Shared plumbing of the request functions (system, database and card).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plink/dlp_requests.h"

namespace plink::dlpwire {

// Checks the request's size, exchanges it and leaves the answer's first
// argument in `answer` (resized to what came). Returns DlpExchange's result,
// or -131 before sending.
int Send(int sd, const DlpRequest& request, std::vector<std::uint8_t>& answer, std::size_t answerMax);

// The socket's DLP version (0 when the descriptor is unknown).
std::uint16_t SocketDlpVersion(int sd);

}  // namespace plink::dlpwire
