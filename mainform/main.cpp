// quorvel: the window's program.
#include "application.h"
#include "mainform.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TMainform Mainform;
    Mainform.show();
    return app.exec();
}
