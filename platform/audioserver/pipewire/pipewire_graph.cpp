// The PipeWire server's picture of the graph: the connection and its loss, the registry and the info
// of the objects we follow, the two metadata objects, process grouping and what listeners learn.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/dispatch/dispatch.h"
#include "platform/files/state_file.h"

#include "platform/log/log.h"
#include "platform/log/printable.h"

#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>
#include <spa/utils/json.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace quill::hal {

PwProps propsFromDict(const spa_dict* dict) {
    PwProps out;
    mergeProps(out, dict);
    return out;
}

// Adds to what is held instead of replacing it: a key the dict does not name keeps its value, so a
// later info cannot lose what the registry told first. A null dict changes nothing, and a key with
// a null value is kept with an empty string, so count() still finds it.
void mergeProps(PwProps& into, const spa_dict* dict) {
    if (dict == nullptr) return;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr) into[item->key] = item->value != nullptr ? item->value : "";
    }
}

// Nothing may leave this noexcept function, or the process would end; so whatever the logger
// throws, when it is made or when it writes, is swallowed and the message is lost.
void callbackFailed(const char* what) noexcept {
    try {
        static const log::Logger logger("pipewire");
        logger.error("a PipeWire event was cut short: %s", what);
    } catch (...) {
    }
}

namespace {

// PipeWire 1.x's JSON parser refuses two things that 0.3's still reads: a string cut short, and nesting
// deeper than kJsonDepth. Neither names anything here, on either version, as the session manager of
// today reads them.

bool nestedTooDeep(const std::string& value) { return !StateFile::nestsAtMost(value, kJsonDepth); }

// Whether a string item ends with its own closing quote (not one that a backslash escapes).
bool closedString(const char* item, int length) {
    // A length below 2 also covers the zero or negative length the parser gives at the end or on
    // an error, so callers need no test of their own. An odd run of backslashes before the last
    // quote escapes it: the four characters "a\" have one and are not closed, the five characters
    // "a\\" have two and are. The count stops short of the opening quote.
    if (length < 2 || item[0] != '"' || item[length - 1] != '"') return false;
    int backslashes = 0;
    for (int i = length - 2; i > 0 && item[i] == '\\'; --i) ++backslashes;
    return backslashes % 2 == 0;
}

}  // namespace

// Only an error on the core counts, and of those only a broken pipe or this exact message; an
// error on another object, or another error on the core, leaves the connection standing.
bool connectionLost(uint32_t id, int res, const char* message) {
    return id == PW_ID_CORE && (res == -EPIPE || (message != nullptr && std::strcmp(message, "connection error") == 0));
}

// Takes the three forms a value may have: a bare name, a JSON string, or an object with a "name"
// string. So alsa_x, "alsa_x" and {"name":"alsa_x"} give alsa_x. What cannot be read that way,
// such as {"id":3}, comes back unchanged, so the caller compares the raw text with device names
// rather than getting an error.
std::string metadataName(const std::string& value) {
    const size_t start = value.find_first_not_of(" \t\n\r");
    if (start == std::string::npos || (value[start] != '{' && value[start] != '"')) return value;
    if (nestedTooDeep(value)) return value;
    // Room for any string of the value once its escapes are undone.
    std::vector<char> text(value.size() + 1);
    const int room = int(text.size());
    spa_json it;
    spa_json_init(&it, value.data(), value.size());
    const char* item = nullptr;
    if (value[start] == '"') {
        const int length = spa_json_next(&it, &item);
        return closedString(item, length) && spa_json_parse_stringn(item, length, text.data(), room) > 0
                   ? std::string(text.data())
                   : value;
    }
    spa_json object;
    if (spa_json_enter_object(&it, &object) <= 0) return value;
    while (spa_json_get_string(&object, text.data(), room) > 0) {
        // One buffer serves for keys and values, so the key is compared before the value is
        // decoded over it. The value is consumed for other keys too, or the next turn would take
        // it for a key. A "name" that is not a closed string is passed over and the search goes
        // on.
        const bool isName = std::strcmp(text.data(), "name") == 0;
        const int length = spa_json_next(&object, &item);
        if (length <= 0) break;
        if (isName && closedString(item, length) && spa_json_parse_stringn(item, length, text.data(), room) > 0)
            return text.data();
    }
    return value;
}

std::optional<std::string> metadataNameValue(const std::string& name) {
    if (!log::validUTF8(name) || name.find('\0') != std::string::npos) return std::nullopt;
    std::vector<char> quoted(name.size() * 6 + 3);
    const int length = spa_json_encode_string(quoted.data(), int(quoted.size()), name.c_str());
    return "{\"name\":" + std::string(quoted.data(), size_t(std::min<int>(length, int(quoted.size())))) + "}";
}

// Reads the leading decimal digits and ignores what follows: "48000 Hz" gives 48000. The fallback
// is for text without a number at its start, empty text included; a written "0" gives 0, not the
// fallback.
uint32_t toU32(const std::string& s, uint32_t fallback) {
    if (s.empty()) return fallback;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    return end == s.c_str() ? fallback : uint32_t(v);
}

namespace {

// Only the haystack goes through lower(), so the needle has to be given in lower case.
bool contains(const std::string& haystack, const char* needle) {
    return lower(haystack).find(needle) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Bound objects: nodes, clients, devices, metadata

namespace {

using Impl = PipeWireAudioServer::Impl;

void nodeInfo(void* data, const pw_node_info* info);
void nodeParam(void* data, int seq, uint32_t id, uint32_t index, uint32_t next, const spa_pod* param);

// Listeners with this table are given the PwNode as their data, while those of clients and devices
// are given the Impl. The callbacks cast without a check, so table and pointer have to be
// registered in these pairs.
const pw_node_events kNodeEvents = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = guarded<nodeInfo>,
    .param = guarded<nodeParam>,
};

// The node is looked up again under the mutex, and an info for one no longer in the table is
// dropped. Only the parts named in change_mask are read, since the others carry no news. The first
// properties set infoKnown, and until then deviceIDs() and defaultDevice() leave the device out.
void nodeInfo(void* data, const pw_node_info* info) {
    Impl* impl = static_cast<PwNode*>(data)->owner;
    {
        std::lock_guard lock(impl->mutex);
        auto it = impl->nodes.find(info->id);
        if (it == impl->nodes.end()) return;
        PwNode& n = *it->second;
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
            mergeProps(n.props, info->props);
            n.infoKnown = true;
        }
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) n.state = info->state;
        if (n.props.count("media.class")) n.mediaClass = n.props["media.class"];
    }
    impl->onGraphChanged();
}

// Takes the volumes and the mute out of a Props object and passes over its other keys. A property
// that is not in the object keeps its last value, so an update of the mute alone does not lose the
// volumes.
void readProps(PwNode& n, const spa_pod* param) {
    if (!spa_pod_is_object(param)) return;
    const spa_pod_object* obj = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(obj, prop) {
        if (prop->key == SPA_PROP_channelVolumes) {
            float values[64];
            // At most 64 channels are copied, the size of the local array. An empty array clears
            // the volumes and sets hasVolume to false again.
            uint32_t count = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, values, 64);
            n.volumes.assign(values, values + count);
            n.hasVolume = count > 0;
        } else if (prop->key == SPA_PROP_mute) {
            bool m = false;
            if (spa_pod_get_bool(&prop->value, &m) == 0) n.mute = m;
        }
    }
}

// Receives the params subscribed to in registryGlobal(), one call for each. Only a raw audio
// format with a rate above 0 sets the node's rate; any other format leaves the last one. While a
// node has had no such format, rateOf() answers with the graph's rate.
void nodeParam(void* data, int seq, uint32_t id, uint32_t index, uint32_t next, const spa_pod* param) {
    (void)seq;
    (void)index;
    (void)next;
    auto* node = static_cast<PwNode*>(data);
    Impl* impl = node->owner;
    {
        std::lock_guard lock(impl->mutex);
        auto it = impl->nodes.find(node->gid);
        if (it == impl->nodes.end() || param == nullptr) return;
        PwNode& n = *it->second;
        if (id == SPA_PARAM_Props) {
            readProps(n, param);
        } else if (id == SPA_PARAM_Format) {
            uint32_t mediaType = 0, mediaSubtype = 0;
            if (spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 && mediaType == SPA_MEDIA_TYPE_audio &&
                mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
                spa_audio_info_raw raw{};
                if (spa_format_audio_raw_parse(param, &raw) >= 0 && raw.rate > 0) n.rate = raw.rate;
            }
        }
    }
    impl->onGraphChanged();
}

void clientInfo(void* data, const pw_client_info* info) {
    auto* impl = static_cast<Impl*>(data);
    {
        std::lock_guard lock(impl->mutex);
        auto it = impl->clients.find(info->id);
        if (it == impl->clients.end()) return;
        PwClient& c = *it->second;
        if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) {
            mergeProps(c.props, info->props);
            // What it gave when it connected is what it is taken for: later claims move nothing.
            if (!c.claimsKnown) {
                c.claims = c.props;
                c.claimsKnown = true;
                // An identity worked out before this point did not have the claims to go by, so it
                // is dropped once and worked out anew when next asked for.
                c.identity.reset();
            }
        }
    }
    impl->onGraphChanged();
}

const pw_client_events kClientEvents = {
    .version = PW_VERSION_CLIENT_EVENTS,
    .info = guarded<clientInfo>,
    .permissions = nullptr,
};

void deviceInfo(void* data, const pw_device_info* info) {
    auto* impl = static_cast<Impl*>(data);
    {
        std::lock_guard lock(impl->mutex);
        auto it = impl->pwDevices.find(info->id);
        if (it == impl->pwDevices.end()) return;
        if (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) mergeProps(it->second->props, info->props);
    }
    impl->onGraphChanged();
}

const pw_device_events kDeviceEvents = {
    .version = PW_VERSION_DEVICE_EVENTS,
    .info = guarded<deviceInfo>,
    .param = nullptr,
};

// Takes each change of the two bound metadata objects, and what the temporary reader of
// rereadDefaults() receives. Subject 0 (the core) holds the session's own keys, other subjects are
// node ids with the targets written for those streams. The latter are kept for the defaults only.
// Values are stored first, then checked for a slip onto a sink of ours, and then a pass or the
// cheaper defaults event is asked for.
int metadataProperty(void* data, uint32_t subject, const char* key, const char* type, const char* value) {
    (void)type;
    auto* m = static_cast<PwMetadata*>(data);
    Impl* impl = m->owner;
    if (m->isReader) {
        // Read afresh: a default (or setting) that differs from what we hold is taken as if it had reached us.
        if (subject != PW_ID_CORE || key == nullptr || value == nullptr) return 0;
        PwMetadata* bound = nullptr;
        {
            std::lock_guard lock(impl->mutex);
            const auto& d = impl->defaults;
            if (d && d->gid == m->gid && d->proxy != nullptr && (!d->values.count(key) || d->values.at(key) != value))
                bound = d.get();
        }
        // Passed on as if the bound object had received it, after the lock's scope has ended. A
        // value equal to the held one stops here, so a reread has no effect on what was already
        // known. The gid test drops answers of a reader whose metadata has been replaced.
        return bound != nullptr ? metadataProperty(bound, subject, key, type, value) : 0;
    }
    if (subject != PW_ID_CORE && !m->isDefaults) return 0;
    bool nowWritable = false;  // the metadata may be written from now on: a pass looks at what it holds
    {
        std::lock_guard lock(impl->mutex);
        auto& values = subject == PW_ID_CORE ? m->values : m->subjects[subject];
        // A default that named ours and now does not: put back (by us or anyone), whatever comes after it.
        const bool wasOurs = subject == PW_ID_CORE && m->isDefaults && key != nullptr && values.count(key) &&
                             impl->defaultNamesOurs(values[key]).has_value();
        // A null key clears the whole subject and a null value removes one key: this is how
        // PipeWire tells of removals. After this the old value is gone, so wasOurs has to be
        // worked out before it.
        if (key == nullptr) {
            values.clear();
        } else if (value == nullptr) {
            values.erase(key);
        } else {
            values[key] = value;
        }
        if (subject != PW_ID_CORE && key != nullptr) impl->noteTargetWritten(subject, key, value);
        // Seen as it comes, before the guard looks: the session manager may put it back before then (or
        // before we are ready), and the user is told of the slip all the same.
        if (m->isDefaults && subject == PW_ID_CORE && key != nullptr && value != nullptr &&
            (std::strcmp(key, "default.audio.sink") == 0 || std::strcmp(key, "default.configured.audio.sink") == 0)) {
            if (auto app = impl->defaultNamesOurs(value)) impl->slipSeen(*app);
        }
        if (m->isDefaults && subject == PW_ID_CORE && value != nullptr && key != nullptr &&
            std::strcmp(key, "default.audio.sink") == 0) {
            // Heard of: should it go and its successor not reach us, it is read again as after a bind.
            impl->defaultsReadAt = std::chrono::steady_clock::now();
            impl->defaultsRereads = 0;
        }
        if (m->isDefaults && subject == PW_ID_CORE && value != nullptr && key != nullptr &&
            std::strcmp(key, "default.audio.sink") == 0 && !impl->memoryWritableFrom) {
            // The session manager has chosen a default output: it knows the outputs. One that has just
            // started is given a moment more (its memory follows the graph on its own time); one that was
            // there before our first picture of the graph has long known them.
            impl->memoryWritableFrom = std::chrono::steady_clock::now() +
                                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(impl->everReady ? kMemorySettleSeconds : 0.0));
            // On the first connection the time is now and nowWritable asks for a pass at once.
            // Once everReady is set, which a reconnect does not undo, the time lies
            // kMemorySettleSeconds ahead and memoryPending stays set for when it comes.
            impl->memoryPending = impl->everReady;
            nowWritable = !impl->everReady;
            impl->updateTimer();
        }
        // Leaves no empty entry behind for a stream without targets. The reference `values` points
        // into this entry and must not be used after it.
        if (subject != PW_ID_CORE && values.empty()) m->subjects.erase(subject);
        // A default (or a setting) changed: nothing of the links follows from it, and a client that writes it
        // a hundred times a second must not cost a pass over the whole graph each time, nor a guard of the
        // defaults each time: what a burst of changes leaves is looked at once, after it (the user's own
        // choices among them are noted as they come).
        if (subject == PW_ID_CORE && !impl->loopLost && impl->ready) {
            // noteUsersDefault() has to stand before wasOurs in this condition: it notes the
            // user's choice as it is called, and behind a false wasOurs it would be skipped. When
            // a default that named ours has changed during a slip, the slip's time starts again
            // and its confirmation is forgotten, so that an echo of an earlier write does not
            // count for the new value.
            if (m->isDefaults && key != nullptr && !impl->noteUsersDefault(key) && wasOurs && impl->defaultSlip) {
                impl->defaultSlip->since = std::chrono::steady_clock::now();
                impl->defaultSlip->confirmSeq.reset();
            }
            if (impl->defaultsEvent != nullptr) pw_loop_signal_event(pw_thread_loop_get_loop(impl->loop), impl->defaultsEvent);
            if (nowWritable) impl->onGraphChanged();
            // Wakes awaitDefault(), which sleeps on the loop until the value it waits for reads
            // back. The same signal stands at the end for the other path.
            pw_thread_loop_signal(impl->loop, false);
            return 0;
        }
    }
    // Reached by a stream's target, which can change links and so needs a whole pass, and by the
    // session's keys that come before the first picture is complete.
    impl->onGraphChanged();
    pw_thread_loop_signal(impl->loop, false);
    return 0;
}

const pw_metadata_events kMetadataEvents = {
    .version = PW_VERSION_METADATA_EVENTS,
    .property = guarded<metadataProperty>,
};

// The hook is removed before the proxy is destroyed, so no event can arrive with data that is
// about to be freed. A null proxy, from a failed bind or an earlier unbind, is left alone, which
// makes a second call harmless.
void unbind(PwBound& b) {
    if (b.proxy == nullptr) return;
    spa_hook_remove(&b.objectHook);
    pw_proxy_destroy(b.proxy);
    b.proxy = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The registry

void registryGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                    const spa_dict* dict) {
    (void)permissions;
    (void)version;
    auto* impl = static_cast<Impl*>(data);
    PwProps props = propsFromDict(dict);
    // An absent key reads as an empty string, which toU32() in turn makes its fallback; so the
    // branches below need no test for a property that was not told.
    auto prop = [&](const char* key) {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    };
    std::string t = type;
    {
        std::lock_guard lock(impl->mutex);
        if (t == PW_TYPE_INTERFACE_Node) {
            auto n = std::make_unique<PwNode>();
            n->owner = impl;
            n->gid = id;
            n->props = props;
            n->mediaClass = prop("media.class");
            // Our IO nodes and sounds carry no media class, so that the session manager leaves them
            // alone (it would try, and fail, to make them streams of its own); a sound is still an
            // output stream of ours.
            if (n->mediaClass.empty() && n->name().rfind(kSoundNodePrefix, 0) == 0 && impl->isOwn(*n))
                n->mediaClass = "Stream/Output/Audio";
            // Three ids are taken at once, for the device and for one stream in each direction,
            // whether or not the node has channels there. Nodes passed over here keep oid 0 and
            // stay out of deviceOrder, which keeps streams, tap sinks and our IO nodes out of the
            // device list.
            if (n->isDevice() && !impl->isOwnIONode(*n)) {
                n->oid = impl->allocateID();
                n->outputStream = impl->allocateID();
                n->inputStream = impl->allocateID();
                impl->deviceOrder.push_back(id);
            }
            auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, type, PW_VERSION_NODE, 0));
            if (proxy != nullptr) {
                n->bound.proxy = proxy;
                // The callback data and the hook are addresses inside the heap object. Moving the
                // unique_ptr into the table below does not move the node, so they stay valid until
                // unbind().
                pw_proxy_add_object_listener(proxy, &n->bound.objectHook, &kNodeEvents, n.get());
                uint32_t ids[] = {SPA_PARAM_Props, SPA_PARAM_Format};
                // The subscription brings the present values of both params and then each change
                // of them, to nodeParam().
                pw_node_subscribe_params(reinterpret_cast<pw_node*>(proxy), ids, 2);
            }
            // Stored even where the bind failed. Such a node gets no info, so infoKnown stays
            // false and the device is not listed.
            impl->nodes[id] = std::move(n);
        } else if (t == PW_TYPE_INTERFACE_Port) {
            PwPort p;
            p.gid = id;
            p.node = toU32(prop("node.id"));
            p.output = prop("port.direction") == "out";
            // A sink's monitor ports have the direction "out", like the capture ports of a source;
            // the flag is what lets portsOf() tell them apart.
            p.monitor = prop("port.monitor") == "true";
            p.index = toU32(prop("port.id"));
            p.name = prop("port.name");
            p.channel = prop("audio.channel");
            impl->ports[id] = p;
        } else if (t == PW_TYPE_INTERFACE_Link) {
            PwLink l;
            l.gid = id;
            l.outputPort = toU32(prop("link.output.port"));
            l.inputPort = toU32(prop("link.input.port"));
            l.outputNode = toU32(prop("link.output.node"));
            l.inputNode = toU32(prop("link.input.node"));
            l.client = prop("client.id");
            l.seen = std::chrono::steady_clock::now();
            impl->links[id] = l;
        } else if (t == PW_TYPE_INTERFACE_Client) {
            auto c = std::make_unique<PwClient>();
            c->gid = id;
            c->props = props;
            auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, type, PW_VERSION_CLIENT, 0));
            if (proxy != nullptr) {
                c->bound.proxy = proxy;
                pw_proxy_add_object_listener(proxy, &c->bound.objectHook, &kClientEvents, impl);
            }
            impl->clients[id] = std::move(c);
        } else if (t == PW_TYPE_INTERFACE_Device) {
            auto d = std::make_unique<PwDevice>();
            d->gid = id;
            d->props = props;
            auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, type, PW_VERSION_DEVICE, 0));
            if (proxy != nullptr) {
                d->bound.proxy = proxy;
                pw_proxy_add_object_listener(proxy, &d->bound.objectHook, &kDeviceEvents, impl);
            }
            impl->pwDevices[id] = std::move(d);
        } else if (t == PW_TYPE_INTERFACE_Metadata) {
            std::string name = prop("metadata.name");
            // Kept for each metadata object, bound or not, since chooseDefaults() and
            // sessionManagerRelease() choose by name, owner and serial. A missing client id
            // becomes SPA_ID_INVALID, so that it cannot be taken for client 0.
            impl->metadataGlobals[id] = {name, toU32(prop("client.id"), SPA_ID_INVALID),
                                         std::strtoull(prop("object.serial").c_str(), nullptr, 10)};
            // The "default" one: by its owner, chosen in the graph pass (chooseDefaults).
            if (name == "settings" && !impl->settings) {
                // The first "settings" object is used while it lasts and others are passed over.
                // It is stored only when the bind worked, so after a failure the next one
                // announced can still be taken.
                auto m = std::make_unique<PwMetadata>();
                m->owner = impl;
                m->gid = id;
                m->proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, type, PW_VERSION_METADATA, 0));
                if (m->proxy != nullptr) {
                    pw_proxy_add_object_listener(m->proxy, &m->hook, &kMetadataEvents, m.get());
                    impl->settings = std::move(m);
                }
            }
        }
    }
    impl->onGraphChanged();
}

// Only the id is told, not the type, so it is looked up in each table of objects. A new table
// keyed by a node's id has to be cleared here and in dropConnection(), or its entry would be read
// as belonging to the next object that gets the id.
void registryRemove(void* data, uint32_t id) {
    auto* impl = static_cast<Impl*>(data);
    {
        std::lock_guard lock(impl->mutex);
        if (auto it = impl->nodes.find(id); it != impl->nodes.end()) {
            unbind(it->second->bound);
            // Told before the erase, while the oid can still be read. The listener's block is
            // queued by notify(), so it runs against tables the node has already left.
            if (it->second->oid != 0) impl->notify(it->second->oid, kDeviceIsAlive);
            impl->nodes.erase(it);
            std::erase(impl->deviceOrder, id);
            // Its id may be given to the next new object: what we knew of this node must not pass to it.
            if (impl->defaults) impl->defaults->subjects.erase(id);
            impl->moved.erase(id);
            impl->desktopMoves.erase(id);
            impl->jackMoved.erase(id);
            impl->jackBeside.erase(id);
            impl->parked.erase(id);
            impl->parkExpired.erase(id);
            impl->carriedStreams.erase(id);
            impl->memoryToRestore.erase(id);
            impl->givenBeforePlacing.erase(id);
            impl->straysTold.erase(id);
            impl->straysSettle.erase(id);
            impl->strayLinkedSince.erase(id);
            impl->straysToTell.erase(id);
            std::erase_if(impl->ownWrites, [id](const auto& w) { return std::get<0>(w) == id; });
            impl->lastOwnWrites.erase(id);
        }
        impl->ports.erase(id);
        impl->links.erase(id);
        impl->metadataGlobals.erase(id);
        if (auto it = impl->clients.find(id); it != impl->clients.end()) {
            unbind(it->second->bound);
            impl->clients.erase(it);
        }
        if (auto it = impl->pwDevices.find(id); it != impl->pwDevices.end()) {
            unbind(it->second->bound);
            impl->pwDevices.erase(it);
        }
        // The session manager went (it owns the "default" metadata): the one it makes when it comes back
        // is bound in its place, and what we wrote is written there again.
        for (auto* m : {&impl->defaults, &impl->settings}) {
            if (!*m || (*m)->gid != id) continue;
            if ((*m)->proxy != nullptr) {
                spa_hook_remove(&(*m)->hook);
                pw_proxy_destroy((*m)->proxy);
            }
            if ((*m)->isDefaults) {
                impl->dropDefaultsReader();
                // What we wrote there went with it: its echo never comes.
                impl->memoryWritableFrom.reset();
                impl->ownWrites.clear();
                impl->lastOwnWrites.clear();
                impl->defaultFixes.clear();
            }
            // Comes last because isDefaults is read from the object above. With the pointer empty,
            // the pass asked for below sees a different choice and binds what metadata there is.
            m->reset();
        }
    }
    impl->onGraphChanged();
}

const pw_registry_events kRegistryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = guarded<registryGlobal>,
    .global_remove = guarded<registryRemove>,
};

// ---------------------------------------------------------------------------------------------------
// The core: syncs and the connection's loss

void coreDone(void* data, uint32_t id, int seq) {
    auto* impl = static_cast<Impl*>(data);
    if (id != PW_ID_CORE) return;
    // Whoever waits for this round trip finds everything before it looked at.
    impl->flushGraph();
    impl->doneSeq = seq;
    // Answers to syncs sent by others, such as a waiting caller, carry another number and do not
    // count as a round.
    if (!impl->ready && seq == impl->syncSeq) {
        // Three rounds: the globals, then the info of what we bound, then the params it announced.
        if (++impl->syncRounds < 3) {
            // connectCore() sets syncRounds to 0 and sends the first sync. Its answer makes the
            // count 1 and asks again, the second makes it 2 and asks again, the third makes it 3
            // and goes to the other branch. Each round is needed because what a reply sets off,
            // such as a bind, is answered only after that reply.
            impl->syncSeq = pw_core_sync(impl->core, PW_ID_CORE, impl->syncSeq);
        } else {
            // Our own client id has to be known before the pass: isOwn() compares with it and is
            // false for every node while it is unset, so our nodes would be taken for somebody
            // else's.
            impl->ownClient = pw_proxy_get_bound_id(reinterpret_cast<pw_proxy*>(pw_core_get_client(impl->core)));
            impl->ready = true;
            impl->graphPass();
            // Set after the pass, so that code run by the first pass still sees that this is the
            // first picture of the graph.
            impl->everReady = true;
        }
    }
    pw_thread_loop_signal(impl->loop, false);
}

void coreError(void* data, uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    auto* impl = static_cast<Impl*>(data);
    if (connectionLost(id, res, message) && impl->lostEvent != nullptr) {
        // The loss is only noted and signalled here. Tearing the core down inside its own callback
        // would free what the caller up the stack is still using.
        impl->lostError = res;
        pw_loop_signal_event(pw_thread_loop_get_loop(impl->loop), impl->lostEvent);
    }
}

// Members named one by one: PipeWire 1.x added events (bound_props) that 0.3's headers lack.
const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = guarded<coreDone>;
    events.error = guarded<coreError>;
    return events;
}();

}  // namespace

// Only starts the connection: ready stays false until coreDone() has counted its rounds, and until
// then the tables are incomplete. The sync is sent after the registry is asked for, so its answer
// comes behind the globals. False means that the daemon could not be reached, with core left null
// and nothing else made.
bool PipeWireAudioServer::Impl::connectCore() {
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) return false;
    pw_core_add_listener(core, &coreHook, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryHook, &kRegistryEvents, this);
    connected = true;
    ready = false;
    syncRounds = 0;
    makeNameHolder();
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    return true;
}

// Goes from the outside in: our own nodes first, then what is keyed by the daemon's ids, then the
// bound proxies, then the registry, and the core last, since the proxies belong to it. Ids of this
// connection mean nothing on the next one, so each table of them is emptied. Aggregates, tap
// descriptions and IO procs stay, as they are ours. Without a core there is nothing to do.
void PipeWireAudioServer::Impl::dropConnection() {
    if (core == nullptr) return;
    // The name holder is destroyed without our mutex: its node runs on the loop thread itself, and on
    // PipeWire 1.4 its destruction waits for that thread, which may be waiting for our mutex in a callback.
    if (pw_filter* holder = takeNameHolder()) pw_filter_destroy(holder);
    std::lock_guard lock(mutex);
    for (auto& p : procs) {
        if (p->node) stopNode(*p);
    }
    for (auto& [id, s] : sounds) stopSoundNode(*s);
    for (auto& [id, t] : taps) {
        if (t.sink) t.sink->destroy();
        t.sink.reset();  // made again once connected
    }
    for (auto& [app, sink] : readySinks) sink->destroy();
    readySinks.clear();
    moved.clear();
    jackMoved.clear();
    jackBeside.clear();
    jackUnlinked.clear();
    parked.clear();
    parkExpired.clear();
    carriedStreams.clear();
    memoryToRestore.clear();
    givenBeforePlacing.clear();
    straysTold.clear();
    straysSettle.clear();
    strayLinkedSince.clear();
    straysToTell.clear();
    ownWrites.clear();
    lastOwnWrites.clear();
    ownClient = SPA_ID_INVALID;
    forgetLinks();
    // Every proxy is freed here: the disconnect does not free them all.
    for (auto& [id, n] : nodes) {
        unbind(n->bound);
        if (n->oid != 0) notify(n->oid, kDeviceIsAlive);
    }
    for (auto& [id, c] : clients) unbind(c->bound);
    for (auto& [id, d] : pwDevices) unbind(d->bound);
    dropDefaultsReader();
    for (auto* m : {defaults.get(), settings.get()}) {
        if (m == nullptr || m->proxy == nullptr) continue;
        spa_hook_remove(&m->hook);
        pw_proxy_destroy(m->proxy);
        m->proxy = nullptr;
    }
    spa_hook_remove(&registryHook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    spa_hook_remove(&coreHook);
    pw_core_disconnect(core);
    core = nullptr;
    registry = nullptr;
    nodes.clear();
    ports.clear();
    links.clear();
    clients.clear();
    pwDevices.clear();
    defaults.reset();
    metadataGlobals.clear();
    memoryWritableFrom.reset();
    settings.reset();
    deviceOrder.clear();
    connected = false;
    ready = false;
    updateTimer();  // reconnecting
    // With the tables empty and connected false, even tapped processes lose their grace period and
    // go at once. publish() then compares with the last picture and tells the listeners of the
    // emptied lists.
    refreshProcesses();
    publish();
}

// Joins a burst of changes into one pass: the first sets the flag and signals the event, the rest
// find the flag set and return. Fifty infos handled before the event runs cost one pass. While
// there is no event source, the pass runs at once on the caller's thread.
void PipeWireAudioServer::Impl::onGraphChanged() {
    if (graphEvent == nullptr) {
        graphPass();
        return;
    }
    if (!graphPending) {
        graphPending = true;
        pw_loop_signal_event(pw_thread_loop_get_loop(loop), graphEvent);
    }
}

void PipeWireAudioServer::Impl::flushGraph() {
    if (!graphPending) return;
    // Cleared before the pass, so a change that arrives out of the pass itself asks for another
    // one instead of being lost.
    graphPending = false;
    graphPass();
}

// A client whose first info has not come is not judged yet and answers false; since that info asks
// for a new pass, chooseDefaults() then looks again.
bool PipeWireAudioServer::Impl::isSessionManager(uint32_t client) const {
    auto it = clients.find(client);
    if (it == clients.end() || !it->second->claimsKnown) return false;
    // Known by the program its process runs, where the daemon vouches for the process.
    const int32_t pid = it->second->number("pipewire.sec.pid");
    const ClientIdentity& id = identityOf(*it->second);
    // The pid the daemon saw has to be the one the identity was built on, and the identity must
    // have no application part, which would mean that the client is known by what it says of
    // itself. Only then does the binary's name count, so another client cannot pass for the
    // session manager by calling itself so.
    return pid > 0 && id.key.pid == pid && id.key.app.empty() &&
           (id.binary == "wireplumber" || id.binary == "pipewire-media-session");
}

void PipeWireAudioServer::Impl::chooseDefaults() {
    if (registry == nullptr) return;
    // The session manager's, the newest; while there is none, the first any client made.
    uint32_t best = SPA_ID_INVALID;
    bool bestOwned = false;
    uint64_t bestSerial = 0;
    for (const auto& [gid, m] : metadataGlobals) {
        if (m.name != "default") continue;
        const bool owned = isSessionManager(m.client);
        // Ownership goes before serials. Among the session manager's objects the highest serial
        // wins, among others the lowest. With foreign ones of serial 40 and 55 and the session
        // manager's 90, the choice is 90; without the last it is 40. The outcome does not depend
        // on the order of the table.
        const bool better = best == SPA_ID_INVALID || (owned && !bestOwned) ||
                            (owned == bestOwned && (owned ? m.serial > bestSerial : m.serial < bestSerial));
        if (!better) continue;
        best = gid;
        bestOwned = owned;
        bestSerial = m.serial;
    }
    // The usual case, also when there is none and none was bound. Binding the same object again
    // would throw away the values held and the record of our own writes.
    if (best == (defaults ? defaults->gid : SPA_ID_INVALID)) return;
    if (defaults) {
        static const log::Logger logger("pipewire");
        logger.info("the session's \"default\" metadata is now the one of client %u", best != SPA_ID_INVALID ? metadataGlobals[best].client : 0u);
    }
    unbindDefaults();
    if (best != SPA_ID_INVALID) bindDefaults(best);
}

// A new bind makes the daemon send the metadata's present contents, which fill `values` through
// metadataProperty(). If the bind fails, defaults stays empty and the next pass finds the choice
// differing again, so it is tried again.
void PipeWireAudioServer::Impl::bindDefaults(uint32_t gid) {
    auto m = std::make_unique<PwMetadata>();
    m->owner = this;
    m->gid = gid;
    m->isDefaults = true;
    m->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, gid, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (m->proxy == nullptr) return;
    pw_proxy_add_object_listener(m->proxy, &m->hook, &kMetadataEvents, m.get());
    defaults = std::move(m);
    defaultsReadAt = defaultsBoundAt = std::chrono::steady_clock::now();
    defaultsRereads = 0;
}

// Taking back memoryWritableFrom makes memoryWritable() false until the next metadata names a
// default output, or has been silent for kDefaultsSilentFor.
void PipeWireAudioServer::Impl::unbindDefaults() {
    if (!defaults) return;
    if (defaults->proxy != nullptr) {
        spa_hook_remove(&defaults->hook);
        pw_proxy_destroy(defaults->proxy);
    }
    dropDefaultsReader();
    // What we wrote there stays there: its echo never comes, and the next one is written afresh.
    memoryWritableFrom.reset();
    ownWrites.clear();
    lastOwnWrites.clear();
    defaultFixes.clear();
    defaults.reset();
}

// Answers 5 or 4 for the 0.5 and 0.4 releases, told apart by whether the session manager publishes
// "sm-settings" itself; an object of that name from another client does not count. The answer is 0
// while the bound metadata is not known to be the session manager's, so 0 may turn into a release
// later.
int PipeWireAudioServer::Impl::sessionManagerRelease() const {
    if (!defaults) return 0;
    auto d = metadataGlobals.find(defaults->gid);
    if (d == metadataGlobals.end() || !isSessionManager(d->second.client)) return 0;
    const bool settingsOfItsOwn = std::any_of(metadataGlobals.begin(), metadataGlobals.end(), [&](const auto& m) {
        return m.second.name == "sm-settings" && isSessionManager(m.second.client);
    });
    return settingsOfItsOwn ? 5 : 4;
}

// The order matters. The metadata is chosen first, so that the guards read the right defaults; the
// processes are grouped before the links are reconciled; and publish() comes last, so that
// listeners hear once of the outcome and not of steps on the way. The defaults are looked at only
// once ready, since before that a missing value may merely not have arrived.
void PipeWireAudioServer::Impl::graphPass() {
    std::lock_guard lock(mutex);
    // Left without the loop: what was given back stays as given.
    if (loopLost) return;
    if (connected) chooseDefaults();
    if (ready) {
        guardDefaults();
        followConfiguredDefault();
        updateTimer();  // a default not heard of is read again
    }
    refreshProcesses();
    if (connected && ready) {
        if (!nameHolderSeenAt && nameHolderNode() != nullptr) nameHolderSeenAt = std::chrono::steady_clock::now();
    }
    if (connected) {
        reconcileLinks();
        guardSinkLevels();
    }
    publish();
}

bool PipeWireAudioServer::Impl::memoryWritable() const {
    return ready && defaults && defaults->proxy != nullptr && memoryWritableFrom &&
           std::chrono::steady_clock::now() >= *memoryWritableFrom;
}

// Not the opposite of memoryWritable(): while no time has been set both are false, which means
// that nothing is known to wait for yet.
bool PipeWireAudioServer::Impl::awaitingMemory() const {
    return memoryWritableFrom && std::chrono::steady_clock::now() < *memoryWritableFrom;
}

// A missing default counts as unheard only where there is a sink of somebody else's that it could
// name. With no sink but our own, its absence is what one expects and no reread is due.
bool PipeWireAudioServer::Impl::defaultsUnheard() const {
    if (!ready || !defaults || defaults->proxy == nullptr || defaults->values.count("default.audio.sink")) return false;
    return std::any_of(nodes.begin(), nodes.end(),
                       [this](const auto& n) { return n.second->mediaClass == "Audio/Sink" && !isOwn(*n.second); });
}

// Also true while a reader is bound, even after the default has been heard of, so that
// rereadDefaults() is called once more and drops it.
bool PipeWireAudioServer::Impl::defaultsRereadDue() const {
    return defaultsReader != nullptr || (defaultsRereads < kDefaultsRereads && defaultsUnheard());
}

// Binds the same metadata a second time when its default output has not reached us, because a new
// bind makes the daemon send everything again. The first binding stays as it is; answers come
// through the reader and are compared with what it holds.
void PipeWireAudioServer::Impl::rereadDefaults() {
    if (!defaultsUnheard()) {
        dropDefaultsReader();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // A session manager that has had its metadata this long knows the graph, though it says no default there
    // (it may have written its defaults into another client's "default" metadata).
    if (!memoryWritableFrom && now - defaultsBoundAt >= kDefaultsSilentFor) {
        memoryWritableFrom = now;
        memoryPending = true;
    }
    // The pause doubles with each try, counted from the last read: 1 s, then 2 s, then 4 s. A
    // metadata bound at 0 s is read again at about 1, 3 and 7 s, as far as kDefaultsRereads
    // allows. metadataProperty() sets the count back to 0 when a default output is heard of.
    if (defaultsRereads >= kDefaultsRereads || now < defaultsReadAt + std::chrono::seconds(1 << defaultsRereads)) return;
    dropDefaultsReader();
    ++defaultsRereads;
    defaultsReadAt = now;
    auto r = std::make_unique<PwMetadata>();
    r->owner = this;
    r->gid = defaults->gid;
    r->isDefaults = true;
    r->isReader = true;
    r->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry, defaults->gid, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (r->proxy == nullptr) return;
    pw_proxy_add_object_listener(r->proxy, &r->hook, &kMetadataEvents, r.get());
    defaultsReader = std::move(r);
    static const log::Logger logger("pipewire");
    logger.info("no default output heard of from the session manager's metadata: read again (%d)", defaultsRereads);
}

void PipeWireAudioServer::Impl::dropDefaultsReader() {
    if (!defaultsReader) return;
    if (defaultsReader->proxy != nullptr) {
        spa_hook_remove(&defaultsReader->hook);
        pw_proxy_destroy(defaultsReader->proxy);
    }
    defaultsReader.reset();
}

// ---------------------------------------------------------------------------------------------------
// The model

PwNode* PipeWireAudioServer::Impl::nodeByOID(ObjectID id) const {
    // 0 is the oid of each node that is not a device, so a search for it would return some stream.
    if (id == 0) return nullptr;
    for (const auto& [gid, n] : nodes) {
        if (n->oid == id) return n.get();
    }
    return nullptr;
}

// Looks among the nodes of every client. Names need not be unique, and the first match is
// returned; for devices deviceNodeByUID() is the narrower search.
PwNode* PipeWireAudioServer::Impl::nodeByName(const std::string& name) const {
    for (const auto& [gid, n] : nodes) {
        if (n->name() == name) return n.get();
    }
    return nullptr;
}

// Serials are never reused within a daemon's life, unlike ids: what metadata values name.
PwNode* PipeWireAudioServer::Impl::nodeOfSerial(const std::string& serial) const {
    if (serial.empty()) return nullptr;
    for (const auto& [gid, n] : nodes) {
        if (n->prop("object.serial") == serial) return n.get();
    }
    return nullptr;
}

// True for a value that can only be a serial and names no node now. Twenty digits are the length
// of the largest 64-bit number. "57" is dead once no node has that serial, while "-1", a node's
// name and an empty value never are.
bool PipeWireAudioServer::Impl::deadSerial(const std::string& value) const {
    return !value.empty() && value.size() <= 20 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           nodeOfSerial(value) == nullptr;
}

bool PipeWireAudioServer::Impl::namesOwnNode(const std::string& value) const {
    return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) {
        return isOwn(*n.second) && (n.second->prop("object.serial") == value || n.second->name() == value);
    });
}

// Besides dead serials, recognises a target by the mark that stands beside it in the same stream's
// metadata. It reads the metadata alone and no record of this run. Once someone has written
// another target, mark and value differ and the answer is false.
bool PipeWireAudioServer::Impl::ourOrDeadTarget(uint32_t stream, const std::string& value) const {
    if (deadSerial(value)) return true;
    if (!defaults) return false;
    auto s = defaults->subjects.find(stream);
    if (s == defaults->subjects.end()) return false;
    auto mark = s->second.find(kOurTargetKey);
    return mark != s->second.end() && mark->second == value;
}

// Searches deviceOrder, so a stream or a sink of ours with the same name is not found, and of two
// devices with one name the earlier wins. infoKnown is not asked for, so the device may not be in
// deviceIDs() yet.
PwNode* PipeWireAudioServer::Impl::deviceNodeByUID(const std::string& uid) const {
    for (uint32_t gid : deviceOrder) {
        auto it = nodes.find(gid);
        if (it != nodes.end() && it->second->name() == uid) return it->second.get();
    }
    return nullptr;
}

Aggregate* PipeWireAudioServer::Impl::aggregateByUID(const std::string& uid) {
    for (auto& [id, a] : aggregates) {
        if (a.uid == uid) return &a;
    }
    return nullptr;
}

const Tap* PipeWireAudioServer::Impl::tapByUID(const std::string& uid) const {
    for (const auto& [id, t] : taps) {
        if (t.description.uuid == uid) return &t;
    }
    return nullptr;
}

// False for every node until the third round of coreDone() has set ownClient, and again after a
// loss of the connection. A rule that treats our nodes apart does not hold before then.
bool PipeWireAudioServer::Impl::isOwn(const PwNode& n) const {
    return ownClient != SPA_ID_INVALID && n.prop("client.id") == std::to_string(ownClient);
}

PwNode* PipeWireAudioServer::Impl::ownNode(uint32_t bound, const std::string& name) const {
    // The id alone is not enough: once our node is gone the daemon may give its number to another
    // client's node, which isOwn() turns away.
    if (auto it = nodes.find(bound); it != nodes.end() && isOwn(*it->second)) return it->second.get();
    // Its id not told yet: among our own nodes a name is ours to give (the newest, where one is going).
    PwNode* found = nullptr;
    for (const auto& [gid, n] : nodes) {
        if (n->name() == name && isOwn(*n)) found = n.get();
    }
    return found;
}

PwNode* PipeWireAudioServer::Impl::sinkNode(const TapSink& sink) const { return ownNode(sink.node(), sink.nodeName); }

// Goes from a node to the sink object behind it, among the sinks that taps use and then those kept
// ready. Nodes are compared through sinkNode(), so a sink whose id has not been told yet is found
// by its name.
const TapSink* PipeWireAudioServer::Impl::tapSinkAt(uint32_t gid) const {
    auto node = nodes.find(gid);
    if (node == nodes.end() || !isOwn(*node->second)) return nullptr;
    for (const auto& [id, t] : taps) {
        if (t.sink && sinkNode(*t.sink) == node->second.get()) return t.sink.get();
    }
    for (const auto& [app, sink] : readySinks) {
        if (sinkNode(*sink) == node->second.get()) return sink.get();
    }
    return nullptr;
}

// Covers each node of ours except sounds, so tap sinks and the name holder are included and not
// only the nodes of IO procs.
bool PipeWireAudioServer::Impl::isOwnIONode(const PwNode& n) const {
    return isOwn(n) && n.name().rfind(kSoundNodePrefix, 0) != 0;
}

// Goes by the name alone and so is also true of another client's node with such a name, where
// isOwn() is false.
bool PipeWireAudioServer::Impl::namedAsOurs(const PwNode& n) {
    const std::string name = n.name();
    return name.rfind(kIONodePrefix, 0) == 0 || name.rfind(kTapSinkPrefix, 0) == 0;
}

// Sorted by the port's own index, so that position i in the list is channel i, whatever order the
// ports were announced in. The pointers lead into the table of ports and last only until it
// changes, so the mutex has to be held while they are used.
std::vector<const PwPort*> PipeWireAudioServer::Impl::portsOf(uint32_t node, bool output, bool monitors) const {
    std::vector<const PwPort*> out;
    for (const auto& [gid, p] : ports) {
        if (p.node == node && p.output == output && p.monitor == monitors) out.push_back(&p);
    }
    std::sort(out.begin(), out.end(), [](const PwPort* a, const PwPort* b) { return a->index < b->index; });
    return out;
}

uint32_t PipeWireAudioServer::Impl::channels(const PwNode& n, bool output) const {
    bool sinkSide = n.mediaClass == "Audio/Sink" || n.mediaClass == "Audio/Duplex";
    bool sourceSide = n.mediaClass == "Audio/Source" || n.mediaClass == "Audio/Duplex" ||
                      n.mediaClass == "Audio/Source/Virtual";
    // A side the node does not have answers 0, which callers take to mean no stream in that scope;
    // the guess of two channels further down is only for a side that exists.
    if (output ? !sinkSide : !sourceSide) return 0;
    // Playback ports take what the device plays; a source's capture ports give what it records.
    auto list = portsOf(n.gid, !output);
    uint32_t declared = toU32(n.prop("audio.channels"));
    if (declared == 0) {
        // "[ FL FR ]" or "FL,FR"
        const std::string position = n.prop("audio.position");
        std::string word;
        // The added comma closes the last word. "[ FL FR ]" and "FL,FR" both count 2, and runs of
        // separators count nothing because the word between them is empty.
        for (char c : position + ",") {
            if (c == ',' || c == ' ' || c == '[' || c == ']') {
                if (!word.empty()) ++declared;
                word.clear();
            } else {
                word += c;
            }
        }
    }
    // Without ports yet, the declaration counts, and with no declaration either, stereo is
    // assumed. So the answer for an existing side is never 0.
    if (list.empty()) return declared > 0 ? declared : 2;
    // The session manager makes a new sink's ports one by one after the sink: until they are all there, what
    // the sink declares counts (a route made meanwhile would have fewer channels for good). A duplex node
    // declares its two sides as one.
    if (n.mediaClass == "Audio/Duplex") return uint32_t(list.size());
    // A sink that declares 6 and has 2 ports so far answers 6; one that declares nothing and has 2
    // ports answers 2.
    return std::max(uint32_t(list.size()), declared);
}

// A forced rate goes before the configured one. A forced rate of 0, like an absent or unreadable
// one, means that none is forced, so the next key is asked, and 48000 is the answer when neither
// gives a number.
double PipeWireAudioServer::Impl::graphRate() const {
    if (settings) {
        auto get = [&](const char* key) -> double {
            auto it = settings->values.find(key);
            return it == settings->values.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
        };
        if (double forced = get("clock.force-rate"); forced > 0) return forced;
        if (double rate = get("clock.rate"); rate > 0) return rate;
    }
    return 48000;
}

// The same order as for the rate: the forced quantum, then the configured one, then 1024. Zero or
// unreadable values are passed over, so the result is never 0.
uint32_t PipeWireAudioServer::Impl::quantum() const {
    if (settings) {
        for (const char* key : {"clock.force-quantum", "clock.quantum"}) {
            auto it = settings->values.find(key);
            if (it != settings->values.end()) {
                if (uint32_t q = toU32(it->second); q > 0) return q;
            }
        }
    }
    return 1024;
}

// The two ends are replaced one by one, so a session that gives only its maximum keeps 32 as the
// minimum.
ValueRange PipeWireAudioServer::Impl::quantumRange() const {
    ValueRange r{32, 2048};
    if (settings) {
        if (auto it = settings->values.find("clock.min-quantum"); it != settings->values.end() && toU32(it->second) > 0)
            r.minimum = toU32(it->second);
        if (auto it = settings->values.find("clock.max-quantum"); it != settings->values.end() && toU32(it->second) > 0)
            r.maximum = toU32(it->second);
    }
    return r;
}

std::vector<double> PipeWireAudioServer::Impl::allowedRates() const {
    std::vector<double> out;
    if (settings) {
        auto it = settings->values.find("clock.allowed-rates");
        if (it != settings->values.end()) {
            std::string s = it->second;
            for (char& c : s) {
                // Blanks out whatever is not a digit, which leaves bare numbers: "[ 44100, 48000
                // ]" becomes 44100 and 48000 with spaces around them.
                if (!std::isdigit(static_cast<unsigned char>(c))) c = ' ';
            }
            char* p = s.data();
            while (*p != 0) {
                char* end = nullptr;
                double v = std::strtod(p, &end);
                // Reached when only blanks are left: strtod() then consumes nothing, and without
                // this the loop would not end.
                if (end == p) break;
                if (v > 0) out.push_back(v);
                p = end;
            }
        }
    }
    double current = graphRate();
    // The rate in use is listed even where the settings do not allow it, so a reader finds the
    // current rate among the choices. With 44100 and 48000 allowed and 96000 forced, the list is
    // 44100, 48000, 96000.
    if (std::find(out.begin(), out.end(), current) == out.end()) out.push_back(current);
    std::sort(out.begin(), out.end());
    return out;
}

double PipeWireAudioServer::Impl::rateOf(const PwNode& n) const { return n.rate > 0 ? n.rate : graphRate(); }

FourCharCode PipeWireAudioServer::Impl::transportOf(const PwNode& n) const {
    PwProps all = n.props;
    auto dev = pwDevices.find(toU32(n.prop("device.id"), SPA_ID_INVALID));
    if (dev != pwDevices.end()) {
        // emplace() does not replace a key that is there, so the node's own property wins over its
        // device's.
        for (const auto& [k, v] : dev->second->props) all.emplace(k, v);
    }
    auto get = [&](const char* key) {
        auto it = all.find(key);
        return it == all.end() ? std::string() : it->second;
    };
    std::string api = get("device.api"), bus = get("device.bus"), form = get("device.form-factor");
    std::string names = n.name() + " " + get("node.description") + " " + get("device.profile.name") + " " +
                        get("device.profile.description") + " " + get("alsa.name");
    if (api == "bluez5" || bus == "bluetooth") {
        std::string profile = get("api.bluez5.profile");
        return contains(profile, "bap") ? kTransportBluetoothLE : kTransportBluetooth;
    }
    // The order of these tests decides. USB comes before the names, so a USB device with "hdmi" in
    // its name stays USB. The names come before the PCI bus, since an HDMI output of a PCI card
    // would otherwise read as built in. A missing device API means virtual only after the buses
    // and form factors have said nothing.
    if (bus == "usb") return kTransportUSB;
    if (contains(names, "displayport")) return kTransportDisplayPort;
    if (contains(names, "hdmi")) return kTransportHDMI;
    if (bus == "firewire") return kTransportFireWire;
    if (bus == "thunderbolt") return kTransportThunderbolt;
    if (bus == "pci" || form == "internal" || form == "builtin") return kTransportBuiltIn;
    if (api.empty() || n.prop("node.virtual") == "true") return kTransportVirtual;
    return kTransportUnknown;
}

ObjectID PipeWireAudioServer::Impl::defaultDevice(const char* key) const {
    if (!defaults) return 0;
    auto it = defaults->values.find(key);
    if (it == defaults->values.end()) return 0;
    PwNode* n = deviceNodeByUID(metadataName(it->second));
    // Asks for infoKnown as deviceIDs() does, so that the default never names a device that is not
    // in the list yet. Until then it reads as 0 and changes with the list.
    return n != nullptr && n->infoKnown ? n->oid : 0;
}

// Answers the configured device only while it is present. One that is configured but unplugged
// gives an empty string, as if the user had chosen none.
std::string PipeWireAudioServer::Impl::configuredDefault(bool output) const {
    if (!defaults) return {};
    auto it = defaults->values.find(output ? "default.configured.audio.sink" : "default.configured.audio.source");
    if (it == defaults->values.end()) return {};
    std::string name = metadataName(it->second);
    return deviceNodeByUID(name) != nullptr ? name : std::string();
}

// Waits on the loop until the metadata holds this name for the key. The caller must hold the
// loop's lock, which the timed wait gives up so that callbacks can run; our mutex is released
// before each wait because those callbacks take it. The value is looked at before the first wait
// and once more after the deadline, so a change that comes just then still counts. Losing the
// connection or the metadata ends it with false.
bool PipeWireAudioServer::Impl::awaitDefault(const std::string& key, const std::string& name, double seconds) {
    timespec until{};
    pw_thread_loop_get_time(loop, &until, int64_t(within(seconds) * 1e9));
    for (bool late = false;; late = pw_thread_loop_timed_wait_full(loop, &until) != 0) {
        {
            std::lock_guard lock(mutex);
            if (!connected || !defaults) return false;
            auto it = defaults->values.find(key);
            if (it != defaults->values.end() && metadataName(it->second) == name) return true;
        }
        if (late) return false;
    }
}

// The session manager makes a newly configured default the default only when its own choice changes;
// after a write of ours its choice can be stale, and the user's pick would not take. So a default the
// user configures is made the default here too.
void PipeWireAudioServer::Impl::followConfiguredDefault() {
    if (!defaults || defaults->proxy == nullptr) return;
    for (bool output : {true, false}) {
        std::string configured = configuredDefault(output);
        std::string& seen = output ? seenConfiguredOutput : seenConfiguredInput;
        // Acts once for each change and not on each pass, so a default written later by the
        // program is not overwritten here again. `seen` is set even where nothing is written. When
        // the configured device leaves, `configured` becomes empty and is noted; when it returns,
        // that is a change, and it is made the default again.
        if (configured == seen) continue;
        seen = configured;
        const char* key = output ? "default.audio.sink" : "default.audio.source";
        auto it = defaults->values.find(key);
        if (configured.empty() || (it != defaults->values.end() && metadataName(it->second) == configured)) continue;
        // A name PipeWire's JSON cannot hold is left to the session manager.
        if (auto value = metadataNameValue(configured))
            pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaults->proxy), PW_ID_CORE, key, "Spa:String:JSON",
                                     value->c_str());
    }
}

std::vector<ObjectID> PipeWireAudioServer::Impl::deviceIDs() const {
    std::vector<ObjectID> out;
    // A new device shows once its info is known (what it declares, its channels among it), a moment after
    // it appears; at the start all are known.
    for (uint32_t gid : deviceOrder) {
        auto it = nodes.find(gid);
        if (it != nodes.end() && it->second->oid != 0 && it->second->infoKnown) out.push_back(it->second->oid);
    }
    out.insert(out.end(), aggregateOrder.begin(), aggregateOrder.end());
    return out;
}

std::vector<ObjectID> PipeWireAudioServer::Impl::processDevices(const ProcessKey& key, bool output) const {
    std::vector<ObjectID> out;
    // Drops what is not a device (oid 0) and repeats: a stereo stream has one link for each
    // channel, so its sink comes up twice.
    auto add = [&](ObjectID id) {
        if (id != 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    for (const auto& [gid, l] : links) {
        auto a = nodes.find(output ? l.outputNode : l.inputNode);
        auto b = nodes.find(output ? l.inputNode : l.outputNode);
        if (a == nodes.end() || b == nodes.end()) continue;
        const PwNode& stream = *a->second;
        if (!(output ? stream.isOutputStream() : stream.isInputStream()) || isOwnIONode(stream)) continue;
        if (keyOf(stream) != key) continue;
        add(b->second->oid);
    }
    if (output) {
        // A moved stream is linked to our tap sink, which has no object id and was dropped above.
        // The sinks noted when it was moved stand in for it, as far as they are still present.
        for (const auto& [gid, m] : moved) {
            auto it = nodes.find(gid);
            if (it == nodes.end() || keyOf(*it->second) != key) continue;
            for (const auto& name : m.formerSinks) {
                if (PwNode* sink = deviceNodeByUID(name)) add(sink->oid);
            }
        }
    }
    return out;
}

bool PipeWireAudioServer::Impl::processRunning(const ProcessKey& key, bool output) const {
    for (const auto& [gid, n] : nodes) {
        if (!(output ? n->isOutputStream() : n->isInputStream()) || isOwnIONode(*n)) continue;
        if (n->state == PW_NODE_STATE_RUNNING && keyOf(*n) == key) return true;
    }
    return false;
}

// Brings the list of processes in line with the streams there are. A process keeps its object id
// while its key stays, so listeners and taps that hold the id are not disturbed; one that went and
// comes back after its entry was removed gets a new id.
void PipeWireAudioServer::Impl::refreshProcesses() {
    std::set<ProcessKey> present;
    for (const auto& [gid, n] : nodes) {
        if (!n->isStream() || isOwnIONode(*n)) continue;
        if (ProcessKey key = keyOf(*n); key.valid()) present.insert(key);
    }
    std::set<ProcessKey> tapped;
    for (const auto& [id, t] : taps) tapped.merge(tapKeys(t));
    const auto now = std::chrono::steady_clock::now();
    for (auto it = processByKey.begin(); it != processByKey.end();) {
        ProcessEntry& e = processEntries[it->second];
        if (present.count(it->first)) {
            e.goneSince.reset();
            ++it;
            continue;
        }
        if (tapped.count(it->first) && connected) {
            if (!e.goneSince) e.goneSince = now;
            // goneSince is set by the first pass that finds no stream, and the entry goes in the
            // first pass after the time is up. A stream that appears before that clears it above,
            // and the process goes on with the same id.
            if (now - *e.goneSince < std::chrono::duration<double>(kTappedProcessLingerSeconds)) {
                ++it;
                continue;
            }
        }
        std::erase(processOrder, it->second);
        processEntries.erase(it->second);
        it = processByKey.erase(it);
    }
    for (const ProcessKey& key : present) {
        if (processByKey.count(key)) continue;
        ObjectID id = allocateID();
        processByKey[key] = id;
        processEntries[id].key = key;
        processOrder.push_back(id);
    }
    for (auto& [id, e] : processEntries) {
        // A lingering process has no stream left to learn from, so it keeps the identity it had.
        // For the others an empty answer does not replace a name already known.
        if (e.goneSince) continue;
        if (std::string b = bundleID(e.key); !b.empty()) e.bundleID = b;
        if (std::string n = displayName(e.key); !n.empty()) e.name = n;
    }
}

bool PipeWireAudioServer::Impl::processesLinger() const {
    return std::any_of(processEntries.begin(), processEntries.end(), [](const auto& e) { return e.second.goneSince.has_value(); });
}

// Asks only whether an IO proc is started, not whether its node exists, unlike running(). So a tap
// counts as read while the daemon is away or the node is still to be made.
bool PipeWireAudioServer::Impl::tapIsRead(const Tap& t) const {
    for (const auto& [id, a] : aggregates) {
        if (std::find(a.tapUIDs.begin(), a.tapUIDs.end(), t.description.uuid) == a.tapUIDs.end()) continue;
        for (const auto& p : procs) {
            if (p->device == id && p->started) return true;
        }
    }
    return false;
}

bool PipeWireAudioServer::Impl::running(ObjectID device) const {
    for (const auto& p : procs) {
        if (p->device == device && p->started && p->node) return true;
    }
    // An aggregate has no node in the graph, so our own IO is the only thing that can make it run.
    // For a real device the node's state also tells of other programs' playback.
    if (aggregates.count(device)) return false;
    const PwNode* n = nodeByOID(device);
    return n != nullptr && n->state == PW_NODE_STATE_RUNNING;
}

Observed PipeWireAudioServer::Impl::observe() const {
    Observed o;
    o.devices = deviceIDs();
    o.processes = processOrder;
    o.defaultOutput = defaultDevice("default.audio.sink");
    o.defaultInput = defaultDevice("default.audio.source");
    for (uint32_t gid : deviceOrder) {
        // at() throws for an id that is not there, so deviceOrder may hold only ids that are in
        // `nodes`; registryRemove() and dropConnection() take them out of both.
        const PwNode& n = *nodes.at(gid);
        Observed::Device d;
        d.rate = rateOf(n);
        d.running = running(n.oid);
        d.bufferFrames = quantum();
        d.outputChannels = channels(n, true);
        d.inputChannels = channels(n, false);
        d.volumes = n.volumes;
        d.mute = n.mute;
        o.device[n.oid] = d;
    }
    for (const auto& [id, a] : aggregates) {
        Observed::Device d;
        PwNode* m = deviceNodeByUID(a.masterUID);
        // An aggregate follows the device it is built on: while that one is away its rate is 0,
        // and when it returns publish() sees a change of rate.
        d.rate = m != nullptr ? rateOf(*m) : 0;
        d.running = running(id);
        d.bufferFrames = a.bufferFrames != 0 ? a.bufferFrames : quantum();
        o.device[id] = d;
    }
    for (ObjectID id : processOrder) {
        const ProcessKey& key = processEntries.at(id).key;
        o.process[id] = Observed::Process{processRunning(key, true), processRunning(key, false),
                                          processDevices(key, true), processDevices(key, false)};
    }
    return o;
}

// Compares a fresh picture with the last one and tells listeners only of differences, so it can be
// called after every pass at no cost to them. A property that observe() does not collect is never
// announced from here.
void PipeWireAudioServer::Impl::publish() {
    Observed now = observe();
    Observed& before = observed;
    if (now.devices != before.devices) notify(kSystemObjectID, kDevices);
    if (now.processes != before.processes) notify(kSystemObjectID, kProcessObjectList);
    if (now.defaultOutput != before.defaultOutput) {
        notify(kSystemObjectID, kDefaultOutputDevice);
        notify(kSystemObjectID, kDefaultSystemOutputDevice);
    }
    if (now.defaultInput != before.defaultInput) notify(kSystemObjectID, kDefaultInputDevice);
    for (const auto& [id, d] : now.device) {
        auto it = before.device.find(id);
        // A device seen for the first time has nothing to compare with: the change of the device
        // list is its announcement.
        if (it == before.device.end()) continue;
        const Observed::Device& b = it->second;
        if (d.rate != b.rate) notify(id, kNominalSampleRate);
        if (d.running != b.running) notify(id, kIsRunningSomewhere);
        if (d.bufferFrames != b.bufferFrames) notify(id, kBufferFrameSize);
        for (auto [scope, n, m] : {std::tuple{kScopeOutput, d.outputChannels, b.outputChannels},
                                   std::tuple{kScopeInput, d.inputChannels, b.inputChannels}}) {
            if (n == m) continue;
            notify(id, kStreamConfiguration, scope);
            notify(id, kStreams, scope);
        }
        FourCharCode volumeScope = d.outputChannels > 0 ? kScopeOutput : kScopeInput;
        if (d.volumes != b.volumes) {
            // Element 0 stands for the whole device and 1 onwards for the channels, hence the <=:
            // two channels give notices for 0, 1 and 2.
            for (uint32_t e = 0; e <= d.volumes.size(); ++e) {
                notify(id, kVolumeScalar, volumeScope, e);
                notify(id, kVolumeDecibels, volumeScope, e);
            }
        }
        if (d.mute != b.mute) {
            for (uint32_t e = 0; e <= d.volumes.size(); ++e) notify(id, kMute, volumeScope, e);
        }
    }
    for (const auto& [id, p] : now.process) {
        auto it = before.process.find(id);
        // As with devices, a new process is announced by the list alone.
        if (it == before.process.end()) continue;
        const Observed::Process& b = it->second;
        if (p.runningOutput != b.runningOutput) notify(id, kProcessIsRunningOutput);
        if (p.runningInput != b.runningInput) notify(id, kProcessIsRunningInput);
        if (p.outputDevices != b.outputDevices) {
            notify(id, kProcessDevices, kScopeOutput);
            notify(id, kProcessDevices, kScopeGlobal);
        }
        if (p.inputDevices != b.inputDevices) {
            notify(id, kProcessDevices, kScopeInput);
            notify(id, kProcessDevices, kScopeGlobal);
        }
    }
    // Last, because `before` refers to this same object and the comparisons above need the old
    // picture.
    observed = std::move(now);
}

// Hands the notice to each matching listener's queue and never calls a block itself, since callers
// hold the mutex and a block may call back into the server. A wildcard matches from either side,
// in the registration or in the notice. Without a queue the main one is used.
void PipeWireAudioServer::Impl::notify(ObjectID object, const PropertyAddress& address) {
    auto matches = [](FourCharCode want, FourCharCode have, FourCharCode wildcard) {
        return want == wildcard || have == wildcard || want == have;
    };
    for (const auto& r : listeners) {
        if (r.object != object) continue;
        if (!matches(r.address.selector, address.selector, kSelectorWildcard) ||
            !matches(r.address.scope, address.scope, kScopeWildcard) ||
            !(r.address.element == kElementWildcard || address.element == kElementWildcard ||
              r.address.element == address.element))
            continue;
        dispatch::Queue* q = r.queue != nullptr ? r.queue : &dispatch::mainQueue();
        // The address is copied into the task, because the caller's is gone by the time it runs.
        // `alive` is read only then, so a listener removed while the notice was queued is not
        // called.
        q->async([block = r.block, alive = r.alive, address] {
            if (alive->load()) (*block)(1, &address);
        });
    }
}

IOProc* PipeWireAudioServer::Impl::findProc(ObjectID device, IOProcID id) const {
    for (const auto& p : procs) {
        if (p->device == device && p->id == id) return p.get();
    }
    return nullptr;
}

// Counts only the device's own capture, not the taps. In an aggregate the tap buffers follow it,
// so this number is also the index of the first one: 1 where the device records, otherwise 0.
uint32_t PipeWireAudioServer::Impl::deviceInputStreamCount(ObjectID device) const {
    if (auto it = aggregates.find(device); it != aggregates.end()) {
        PwNode* m = deviceNodeByUID(it->second.masterUID);
        return m != nullptr && channels(*m, false) > 0 ? 1 : 0;
    }
    PwNode* n = nodeByOID(device);
    return n != nullptr && channels(*n, false) > 0 ? 1 : 0;
}

std::vector<uint32_t> PipeWireAudioServer::Impl::inputStreamChannels(ObjectID device) const {
    std::vector<uint32_t> out;
    const Aggregate* a = nullptr;
    if (auto it = aggregates.find(device); it != aggregates.end()) a = &it->second;
    PwNode* n = a != nullptr ? deviceNodeByUID(a->masterUID) : nodeByOID(device);
    if (n != nullptr) {
        if (uint32_t c = channels(*n, false); c > 0) out.push_back(c);
    }
    // One stereo entry for each tap after the device's own, in the order of tapUIDs. An aggregate
    // with two taps on a stereo duplex device gives 2, 2, 2, and on a plain sink 2, 2. A tap is
    // counted by its place in the list, whether or not it still exists.
    if (a != nullptr) out.insert(out.end(), a->tapUIDs.size(), 2u);
    return out;
}

// An aggregate plays on its main device alone, so its taps add nothing here. With that device away
// the list is empty.
std::vector<uint32_t> PipeWireAudioServer::Impl::outputStreamChannels(ObjectID device) const {
    std::vector<uint32_t> out;
    auto it = aggregates.find(device);
    PwNode* n = it != aggregates.end() ? deviceNodeByUID(it->second.masterUID) : nodeByOID(device);
    if (n != nullptr) {
        if (uint32_t c = channels(*n, true); c > 0) out.push_back(c);
    }
    return out;
}

}  // namespace quill::hal
