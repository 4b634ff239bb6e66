#pragma once

#include <string>

namespace vintrel {

// `value` with exactly `decimals` digits after a decimal point, rounded from the
// double's exact value; with `show_plus`, every value without a minus sign gets a
// "+" (zero too, as printf's "+" flag does). Always a point: the window's toolkit
// sets the user's locale for the whole process, and a German or Russian locale would
// make printf write a comma.
std::string fixed_point_text(double value, int decimals, bool show_plus = false);

} // namespace vintrel
