#include "effects/random.hpp"

namespace sumbria {

Random::Random(unsigned seed) {
  // initstate_r seeds the state it is given as srandom_r would.
  initstate_r(seed, state.data(), state.size(), &data);
}

std::int32_t random_next(Random& random) {
  std::int32_t number = 0;
  random_r(&random.data, &number);
  return number;
}

}  // namespace sumbria
