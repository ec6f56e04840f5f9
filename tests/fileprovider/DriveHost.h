#pragma once

#include "tests/fileprovider/ExtensionHost.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

namespace nubo::test {

// The extension against the stateful test drive, with an empty mirror that
// the extension fills itself.
class DriveHost : public ExtensionHost {
protected:
    void SetUp() override {
        ExtensionHost::SetUp();
        drive = std::make_unique<testserver::DriveServer>();
        routes = std::make_unique<testserver::CoreRoutes>(*drive);
        drive->start();
        setToken(drive->devToken());
        mirror().setMeta(QStringLiteral("root"), std::nullopt);
        mirror().remove({root});
        load(drive->baseUrl());
    }
    void TearDown() override {
        extension.reset();
        drive->stop();
        ExtensionHost::TearDown();
    }

    QString driveRoot() const { return routes->rootId(); }
    // A host item that stands for a drive item, as the host keeps it.
    static std::shared_ptr<fp::TemplateItem> hostItem(const fp::ItemRef &item) {
        auto copy = std::make_shared<fp::TemplateItem>();
        copy->identifier = item->itemIdentifier();
        copy->parent = item->parentItemIdentifier();
        copy->name = item->filename();
        copy->type = item->contentType();
        return copy;
    }

    std::unique_ptr<testserver::DriveServer> drive;
    std::unique_ptr<testserver::CoreRoutes> routes;
};

} // namespace nubo::test
