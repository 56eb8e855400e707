// The menus of the sidebar's rows: built afresh each time one opens, every entry with a new id.
#include <QUuid>

#include "agents/AgentStore.h"
#include "chatpane/TranscriptExport.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "foundation/CommandBus.h"
#include "foundation/HomePath.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "routines/AgentRemoval.h"
#include "sidebar/SidebarModel.h"

namespace {

DropdownItem entry(const QString& title, const QString& symbol, std::function<void()> action, bool danger = false) {
    DropdownItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.title = title;
    item.symbol = symbol;
    item.danger = danger;
    item.action = std::move(action);
    return item;
}

DropdownItem divider() {
    DropdownItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.divider = true;
    return item;
}

}  // namespace

// Chooses the entries by `kind`; `id` is a workspace, folder path, agent or lane id accordingly,
// and "picker" ignores it. An id that a branch cannot find, or an unknown kind, gives an empty
// list, which openMenu() takes as nothing to open.
QList<DropdownItem> SidebarModel::menuItems(const QString& kind, const QString& id) {
    QList<DropdownItem> items;
    if (!store_) return items;
    // Actions run later, when an entry is chosen, and the model or store may be gone by then. They
    // therefore capture guarded pointers and copied ids, and check the pointer before use.
    const QPointer<SidebarModel> self = this;
    const QPointer<LaneStore> store = store_;

    if (kind == QLatin1String("picker")) {
        if (!client_) return items;
        // The selected workspace when it is still open, else the first one, else empty.
        // pickerTitle() falls back the same way, so the checked entry and the picker's title name
        // the same folder.
        const QString current = [&] {
            for (const WorkspaceInfo& info : client_->workspaces())
                if (info.id == store_->selectedWorkspaceId()) return info.id;
            return client_->workspaces().isEmpty() ? QString() : client_->workspaces().first().id;
        }();
        for (const WorkspaceInfo& info : client_->workspaces()) {
            // `info` ends with the loop, so its id is copied into the action; this inner id hides
            // the method's own parameter.
            DropdownItem item = entry(info.name, QStringLiteral("folder"), [self, id = info.id] {
                if (self) self->selectWorkspace(id);
            });
            item.detail = homeRelativePath(info.path);
            item.checked = info.id == current;
            items.append(item);
        }
        items.append(divider());
        items.append(entry(QStringLiteral("Add folder…"), QStringLiteral("plus"),
                           [] { CommandBus::shared().post(QLatin1String(CommandBus::openWorkspace)); }));
        return items;
    }

    if (kind == QLatin1String("workspace")) {
        const std::optional<WorkspaceInfo> info = workspace(id);
        if (!info) return items;
        // The actions below keep this copy of the workspace's data, so they do not depend on an
        // entry of the client's list that may change while the menu is open.
        const WorkspaceInfo shown = *info;
        items.append(entry(QStringLiteral("New session…"), QStringLiteral("plus.square.on.square"), [store, id] {
            if (!store) return;
            // The selection has to come first: the posted command carries no workspace id.
            store->setSelectedWorkspaceId(id);
            CommandBus::shared().post(QLatin1String(CommandBus::newLane));
        }));
        items.append(entry(QStringLiteral("Terminal"), QStringLiteral("terminal"), [store, shown] {
            if (store) store->newTerminalLane(shown, std::nullopt, std::nullopt, std::nullopt);
        }));
        items.append(entry(QStringLiteral("Files"), QStringLiteral("doc.text"), [store, shown] {
            if (store) store->newFilesLane(shown, std::nullopt, std::nullopt);
        }));
        items.append(entry(QStringLiteral("Browser"), QStringLiteral("globe"), [store, shown] {
            if (store) store->newBrowserLane(shown, LaneStore::devServerAddress, std::nullopt);
        }));
        items.append(divider());
        items.append(entry(QStringLiteral("Show in Files"), QStringLiteral("folder"), [self, path = shown.path] {
            if (self && self->revealFolder) self->revealFolder(path);
        }));
        // Goes through askToClose(), which closes at once when the workspace holds no chat and
        // otherwise waits for a confirmation.
        items.append(entry(
            QStringLiteral("Close workspace"), QStringLiteral("xmark"),
            [self, id] {
                if (self) self->askToClose(id);
            },
            true));
        return items;
    }

    if (kind == QLatin1String("missingWorkspace")) {
        // For a folder that is gone, `id` is its saved path, the key its row was given.
        if (!missingWorkspace(id)) return items;
        items.append(entry(
            QStringLiteral("Remove folder"), QStringLiteral("xmark"),
            [self, id] {
                if (self) self->askToClose(id);
            },
            true));
        return items;
    }

    if (kind == QLatin1String("agent")) {
        items.append(entry(
            AgentRemoval::title(routines(), id), QStringLiteral("trash"),
            [self, id] {
                // Deleting takes the agent's routines with it: asked first, as its page does.
                if (self) self->askToClose(id);
            },
            true));
        return items;
    }

    // The remaining kinds are lanes. `found` is used while the menu is being built, but the
    // actions keep the id and look the lane up again, because it may be closed before an entry is
    // chosen.
    Lane* found = lane(id);
    if (!found) return items;
    const bool chat = found->kind() == Lane::Kind::thread;
    // Marks the lane as being edited and no more; the new title arrives later through rename(),
    // which also ends the editing.
    const auto rename = [self, id] {
        if (self) self->setEditingId(id);
    };
    const auto copy = [store, id] {
        if (Lane* shown = store ? store->lane(id) : nullptr) TranscriptExport::copy(*shown);
    };
    const auto pin = [self, id] {
        if (self) self->togglePin(id);
    };
    const QString pinTitle = found->pinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin");

    if (kind == QLatin1String("lane")) {
        items.append(entry(QStringLiteral("Rename"), QStringLiteral("pencil"), rename));
        // Offered for thread lanes alone, though the other entries of this menu apply to every
        // lane kind.
        if (chat) items.append(entry(QStringLiteral("Copy as Markdown"), QStringLiteral("doc.on.doc"), copy));
        items.append(divider());
        items.append(entry(pinTitle, QStringLiteral("pin"), pin));
        items.append(divider());
        items.append(entry(
            QStringLiteral("Close"), QStringLiteral("xmark"),
            [self, id] {
                if (self) self->askToClose(id);
            },
            true));
        return items;
    }

    // A chat row; an archived chat has no menu of its own.
    if (kind != QLatin1String("chat") || found->archived()) return items;
    items.append(entry(QStringLiteral("Rename"), QStringLiteral("pencil"), rename));
    items.append(entry(QStringLiteral("Copy as Markdown"), QStringLiteral("doc.on.doc"), copy));
    items.append(divider());
    items.append(entry(pinTitle, QStringLiteral("pin"), pin));
    items.append(entry(QStringLiteral("Show in Files"), QStringLiteral("folder"), [self, path = found->cwd()] {
        if (self && self->revealFolder) self->revealFolder(path);
    }));
    // Archiving is for chats of the chat list: an agent's chat is left out by isListed(), so it
    // gets no such entry, and neither does a chat row shown in another mode.
    if (store_->mode() == LaneStore::AppMode::chat && !found->agentId)
        items.append(entry(QStringLiteral("Archive chat"), QStringLiteral("archivebox"), [self, id] {
            if (self) self->archive(id);
        }));
    items.append(divider());
    // Not marked as dangerous, yet a thread lane still gets the confirmation, because
    // closingDeletesHistory() answers true for it.
    items.append(entry(QStringLiteral("Close chat"), QStringLiteral("xmark"), [self, id] {
        if (self) self->askToClose(id);
    }));
    return items;
}

void SidebarModel::openMenu(DropdownController* dropdown, const QRectF& anchor, const QString& kind, const QString& id,
                            qreal width) {
    // Builds the entries at the moment of opening, so titles such as "Pin" or "Unpin" match the
    // lane's present state. Nothing opens for an empty list, which is how an archived chat ends up
    // without a menu.
    if (!dropdown) return;
    const QList<DropdownItem> items = menuItems(kind, id);
    if (items.isEmpty()) return;
    const std::optional<QString> header =
        kind == QLatin1String("picker") ? std::optional<QString>(QStringLiteral("Folders")) : std::nullopt;
    dropdown->open(anchor, items, width, header, dropdown->newSource(), {}, {}, 1);
}
