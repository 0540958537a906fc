// Steps that other parts of the program fill in. Until they land, each one hands over to the
// next step of the startup sequence, so a connected scanner still reaches the buttons. When a
// real step is written, its definition moves to its own file and leaves this one.
#include "app/FrmPrincipal.h"
