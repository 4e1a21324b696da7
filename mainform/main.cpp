// quorvel: the window's program.
#include "application.h"
#include "mainform.h"
#include "scratchnames.h"

int main(int argc, char** argv)
{
    quorvel::RemoveScratchOnSignals();
    TApplication app(argc, argv);
    TMainform Mainform;
    Mainform.show();
    return app.exec();
}
