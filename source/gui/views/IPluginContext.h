#pragma once

class BugReport;

/** What the editor may ask of the plug-in as a whole: the bug report it keeps. */
class IPluginContext
{
public:
    virtual ~IPluginContext() = default;

    virtual BugReport& getBugReport() = 0;
};
