// Hooks for tools that render stills of the editor: freeze the scene, set a picture, step it.

#include "PluginEditor.h"

namespace
{
    int stageIndex (int s) { return juce::jlimit (0, 5, s); }
}

void QuelmEditor::poseForTool (const Pose& pose)
{
    frameTimer.stopTimer();

    if (! faceArt)
        return;

    // Stages name art and layout entries, so they stay within the six that exist.
    targetStage = stage = stageIndex (pose.stage);
    ashStage = stage;
    previousStage = stageIndex (pose.previousStage);

    fade = pose.fade;

    if (fade < 1.0f)
        updateMask (noiseImage, fadeMask, fade);

    puffDrawn = pose.puff;

    if (puffDrawn > 0.0f)
        updatePuffMask (puffDrawn);

    lidsShown = pose.lids;
    litDrawn = pose.lit;
    raysDrawn = pose.rays;
    needleDegDrawn = pose.needle;
    ashDrawn = pose.ash;
    heapDrawn = pose.heap;
    smokeDrawn = pose.smoke;
    smokeDrawnTime = pose.smokeTime;
    hazeDrawn = pose.haze;
    hazeDrawnTime = pose.hazeTime;
    screwsDrawn = pose.screws;
    wingDeg = pose.wings;
    legDeg = pose.legs;
    mothShift = pose.shift;

    knobDeg = knobDegrees();
    repaint();
}

void QuelmEditor::stressForTool()
{
    frameTimer.stopTimer();

    if (! faceArt)
        return;

    // Every layer at once: a dissolve half-way from stage 4 to 5 under puffed cheeks and lids.
    stage = 5;
    previousStage = 4;
    fade = 0.5f;
    updateMask (noiseImage, fadeMask, fade);

    puffDrawn = 0.4f;
    updatePuffMask (puffDrawn);

    lidsShown = true;
    smokeDrawn = 0.8f;
    smokeDrawnTime = 1.5;
    needleDegDrawn = 47.5f;
    hazeDrawnTime = 2.0;
    hazeDrawn = 1.0f;
    screwsDrawn = 0.6f;

    mothMove = 1;
    mothMoveTime = 0.3f;
    wingDeg = -10.0f;
    legDeg = 8.0f;

    litDrawn = 1.0f;
    raysDrawn = 1.0f;
    ashDrawn = 0.3f;
    heapDrawn = 1.0f;
}

void QuelmEditor::stepForTool (float dt)
{
    frameTimer.stopTimer();
    tick (dt);
}
