#pragma once
// psu-sim --gpib-adapter: the simulated "++" GPIB adapter (sim/adaptersim.cpp).
namespace psusim {
// Runs the adapter with psu-sim's command line; returns the exit code.
int adapterMain(int argc, char **argv);
} // namespace psusim
