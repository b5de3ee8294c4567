#include "app/startup.h"

int main(int argc, char** argv) { return zlm::app::Run(argc, argv); }
