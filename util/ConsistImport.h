#pragma once
// Importing a legacy consist list: every train not yet known as a consist
// asset becomes a new, committed consist asset.
#include <vector>

#include "Vak/Bexlorn/PString.h"
#include "content/ACSChunkPtr.h"

class ResultsLog;

// A train of the list: "train-%d" with a "name" text and a "list" container.
struct ListedTrain {
  Vak::PString name;
  ACSChunkPtr cars;
};
// The trains of a loaded list, in order: "train-0", "train-1", ... up to the
// first number missing; a train without a name or a car list is left out.
std::vector<ListedTrain> ListedTrains(const ACSChunkPtr& root);

// Fills a new consist's config from a train: its kind, name and build, a
// "consist-list" entry per "car-%d" of the car list (with its "num-%d" and
// "dir-%d"), and a "kuid-table" of each car KUID once, in KUID order.
void FillConsist(ACSChunkPtr& config, const Vak::PString& name, const ACSChunkPtr& cars);

// False when the list is missing or cannot be loaded (an error naming it) or when a
// train's asset could not be created, loaded, saved or committed; the walk
// goes on with the next train either way.
bool ImportConsists(ResultsLog& log, const char* path);
