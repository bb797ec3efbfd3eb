#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace example {

// Field equipment simulated inside the host process: it hears what the
// master writes on the line and answers like the real thing would.
class Equipment {
  public:
    using Chunks = std::vector<std::vector<unsigned char>>;

    virtual ~Equipment() = default;

    // Bytes written by the master. Returns the answer split into the chunks
    // in which it reaches the master, or nothing when the equipment keeps
    // silent (a request for another address, a damaged request).
    virtual Chunks Receive(const unsigned char* data, std::size_t length) = 0;
    virtual std::string Describe() const = 0;
};

}  // namespace example
