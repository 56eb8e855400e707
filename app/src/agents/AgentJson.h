#pragma once

#include <QByteArray>
#include <QList>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "agents/Agent.h"

// Why stored agents could not be read.
class AgentJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored form of one agent, for agents.json and for every file that keeps a copy of an agent.
// The writer gives the keys in the record's order; the reader takes all of a record or throws
// AgentJsonError.
void to_json(nlohmann::ordered_json& json, const Agent& agent);
void from_json(const nlohmann::json& json, Agent& agent);

namespace AgentJson {

// The compact array of agents.json.
QByteArray encode(const QList<Agent>& agents);
// Every agent of the file, or AgentJsonError: one bad record spoils the whole file.
QList<Agent> decode(const QByteArray& bytes);

}  // namespace AgentJson
