#pragma once

#include <string>

// What the removal wizard shows for a run state: the summary's title and
// explanation, both localised.
namespace teardown {

std::string titleForState(int state);
std::string explanationForState(int state);

}  // namespace teardown
