#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_descriptor.h"
#include "codec/mp4/mp4_kinds.h"
#include "codec/mp4/mp4_sample_entries.h"

// Type -> kind. The first matching row wins; the two "raw " rows are never reached, as the reader
// picks between them by the room left in the parent. Kinds whose payload is not decoded here keep
// their bytes raw under their own name, so they round-trip byte for byte.
const MP4AtomTypeRow MP4AtomTypeTable[88] = {
    {MP4Type("moov"), "MovieAtom", MP4NewContainerAtom},  // 0
    {MP4Type("mvhd"), "MovieHeaderAtom", MP4NewMovieHeaderAtom},  // 1
    {MP4Type("mdat"), "MediaDataAtom", MP4NewMediaDataAtom},  // 2
    {MP4Type("iods"), "InitialObjectDescriptor", MP4NewDescriptorAtom},  // 3
    {MP4Type("trak"), "TrackAtom", MP4NewContainerAtom},  // 4
    {MP4Type("tkhd"), "TrackHeaderAtom", MP4NewTrackHeaderAtom},  // 5
    {MP4Type("mdia"), "MediaAtom", MP4NewContainerAtom},  // 6
    {MP4Type("mdhd"), "MediaHeaderAtom", MP4NewMediaHeaderAtom},  // 7
    {MP4Type("hdlr"), "HandlerReferenceAtom", MP4NewHandlerAtom},  // 8
    {MP4Type("minf"), "MediaInformationAtom", MP4NewContainerAtom},  // 9
    {MP4Type("vmhd"), "VideoMediaHeaderAtom", MP4NewVideoMediaHeaderAtom},  // 10
    {MP4Type("smhd"), "SoundMediaHeaderAtom", MP4NewSoundMediaHeaderAtom},  // 11
    {MP4Type("nmhd"), "VideoMediaHeaderAtom", MP4NewNullMediaHeaderAtom},  // 12
    {MP4Type("dinf"), "DataInformationAtom", MP4NewContainerAtom},  // 13
    {MP4Type("dref"), "DataEntryAtom", MP4NewDataReferenceAtom},  // 14
    {MP4Type("stbl"), "SampleTableAtom", MP4NewContainerAtom},  // 15
    {MP4Type("stts"), "DecodingTimeToSampleAtom", MP4NewTimeToSampleAtom},  // 16
    {MP4Type("stsd"), "SampleDescriptionAtom", MP4NewSampleDescriptionAtom},  // 17
    {MP4Type("stsz"), "SampleSizeAtom", MP4NewSampleSizeAtom},  // 18
    {MP4Type("stsc"), "SampleToChunkAtom", MP4NewSampleToChunkAtom},  // 19
    {MP4Type("stco"), "ChunkOffsetAtom", MP4NewChunkOffsetAtom},  // 20
    {MP4Type("co64"), "ChunkOffset64Atom", MP4NewChunkOffset64Atom},  // 21
    {MP4Type("mp4v"), "MPEG4VisualSampleEntryAtom", MP4NewVisualSampleEntryAtom},  // 22
    {MP4Type("mp4a"), "MPEG4AudioSampleEntryAtom", MP4NewAudioSampleEntryAtom},  // 23
    {MP4Type("mp4s"), "MPEG4SampleAtom", MP4NewMpegSampleEntryAtom},  // 24
    {MP4Type("esds"), "ElemenataryStreamDescriptorAtom", MP4NewDescriptorAtom},  // 25
    {MP4Type("stss"), "SyncSampleAtom", MP4NewSyncSampleAtom},  // 26
    {MP4Type("url "), "DataEntryURLAtom", MP4NewDataEntryUrlAtom},  // 27
    {MP4Type("urn "), "DataEntryURNAtom", MP4NewDataEntryUrnAtom},  // 28
    {MP4Type("edts"), "EditAtom", MP4NewContainerAtom},  // 29
    {MP4Type("elst"), "EditListAtom", MP4NewEditListAtom},  // 30
    {MP4Type("ctts"), "CompositionTimeToSampleAtom", MP4NewCompositionOffsetAtom},  // 31
    {MP4Type("sevc"), "EVRCSampleEntryAtom", MP4NewThreeGppAudioEntryAtom},  // 32
    {MP4Type("devc"), "EVRCSpecificAtom", MP4NewVocoderConfigAtom},  // 33
    {MP4Type("s263"), "H263SampleEntryAtom", MP4NewH263SampleEntryAtom},  // 34
    {MP4Type("d263"), "H263SpecificAtom", MP4NewH263ConfigAtom},  // 35
    {MP4Type("tref"), "TrackReferenceAtom", MP4NewContainerAtom},  // 36
    {MP4Type("dpnd"), "TrackReferenceTypeDependencyAtom", MP4NewTrackReferenceTypeAtom},  // 37
    {MP4Type("ftyp"), "FileTypeAtom", MP4NewFileTypeAtom},  // 38
    {MP4Type("udta"), "UserDataAtom", MP4NewContainerAtom},  // 39
    {MP4Type("link"), "linkAtom", MP4NewDataEntryUrlAtom},  // 40
    {MP4Type("midi"), "MidiAtom", MP4NewMidiAtom},  // 41
    {MP4Type("avc1"), "H264SampleEntryAtom", MP4NewVisualSampleEntryAtom},  // 42
    {MP4Type("avcC"), "H264SpecificAtom", MP4NewAvcConfigAtom},  // 43
    {MP4Type("btrt"), "BitrateAtom(H264)", MP4NewH264BitrateAtom},  // 44
    {MP4Type("samr"), "AMRSampleEntryAtom", MP4NewThreeGppAudioEntryAtom},  // 45
    {MP4Type("sawb"), "AMRWideBandSampleEntryAtom", MP4NewThreeGppAudioEntryAtom},  // 46
    {MP4Type("damr"), "AMRSpecificAtom", MP4NewAmrConfigAtom},  // 47
    {MP4Type("tx3g"), "tx3gAtom", MP4NewTextSampleEntryAtom},  // 48
    {MP4Type("bitr"), "BitrateAtom", MP4NewBitrateAtom},  // 49
    {MP4Type("sqcp"), "QCELPSampleEntryAtom", MP4NewThreeGppAudioEntryAtom},  // 50
    {MP4Type("dqcp"), "QCELPSpecificAtom", MP4NewVocoderConfigAtom},  // 51
    {MP4Type("evrc"), "EVRCSampleEntryAtom", MP4NewThreeGppAudioEntryAtom},  // 52
    {MP4Type("alis"), "AliasAtom_alis", MP4NewAliasAtom},  // 53
    {MP4Type("rsrc"), "ResourceAliasAtom_rsrc", MP4NewAliasAtom},  // 54
    {MP4Type("mjpa"), "VideoSampleEntry_mjpa", MP4NewVisualSampleEntryAtom},  // 55
    {MP4Type("mjpb"), "VideoSampleEntry_mjpb", MP4NewVisualSampleEntryAtom},  // 56
    {MP4Type("jpeg"), "VideoSampleEntry_jpeg", MP4NewVisualSampleEntryAtom},  // 57
    {MP4Type("wave"), "AudioWaveContainerAtom", MP4NewAudioWaveAtom},  // 58
    {MP4Type("frma"), "AudioFormatAtom", MP4NewAudioFormatAtom},  // 59
    {MP4Type("free"), "FreeAtom", MP4NewRawAtom},  // 60
    {MP4Type("skip"), "SkipAtom", MP4NewRawAtom},  // 61
    {MP4Type("hint"), "TrackReferenceTypeHintAtom", MP4NewTrackReferenceTypeAtom},  // 62
    {MP4Type("mpod"), "TrackReferenceTypeIncESAtom", MP4NewTrackReferenceTypeAtom},  // 63
    {MP4Type("stsh"), "UnimplementedAtom", MP4NewRawAtom},  // 64
    {MP4Type("stdp"), "UnimplementedAtom", MP4NewRawAtom},  // 65
    {MP4Type("rtp "), "UnimplementedAtom", MP4NewRawAtom},  // 66
    {MP4Type("cprt"), "CopyrightAtom", MP4NewCopyrightAtom},  // 67
    {MP4Type("tmhd"), "TextMediaHeaderAtom ** OBSOLETE **", MP4NewVideoMediaHeaderAtom},  // 68
    {MP4Type("sdtp"), "SampleDependencyTypeAtom", MP4NewSampleDependencyAtom},  // 69
    {MP4Type("pvau"), "UnimplementedAtom", MP4NewRawAtom},  // 70
    {MP4Type("pvbl"), "UnimplementedAtom", MP4NewRawAtom},  // 71
    {MP4Type("pvti"), "TrackInfoAtom_pvti", MP4NewContainerAtom},  // 72
    {MP4Type("pvsi"), "SessionInfoAtom_pvsi", MP4NewSessionInfoAtom},  // 73
    {MP4Type("pvmi"), "MediaInfoAtom_pvmi", MP4NewMediaInfoAtom},  // 74
    {MP4Type("wmfs"), "SessionSetAtom_wmfs", MP4NewSessionSetAtom},  // 75
    {MP4Type("wmfm"), "MediaSetAtom_wmfm", MP4NewMediaSetAtom},  // 76
    {MP4Type("SVQ1"), "VideoSampleEntry_SVQ1", MP4NewVisualSampleEntryAtom},  // 77
    {MP4Type("SVQ3"), "VideoSampleEntry_SVQ3", MP4NewVisualSampleEntryAtom},  // 78
    {MP4Type("cvid"), "VideoSampleEntry_cvid", MP4NewVisualSampleEntryAtom},  // 79
    {MP4Type("raw "), "VideoSampleEntry_raw", MP4NewVisualSampleEntryAtom},  // 80
    {MP4Type("raw "), "AudioSampleEntry_raw", MP4NewAudioSampleEntryAtom},  // 81
    {MP4Type("Yuv2"), "VideoSampleEntry_Yuv2", MP4NewVisualSampleEntryAtom},  // 82
    {MP4Type("smc "), "VideoSampleEntry_smc", MP4NewVisualSampleEntryAtom},  // 83
    {MP4Type("rle "), "VideoSampleEntry_rle", MP4NewVisualSampleEntryAtom},  // 84
    {MP4Type("rpza"), "VideoSampleEntry_rpza", MP4NewVisualSampleEntryAtom},  // 85
    {MP4Type("kpcd"), "VideoSampleEntry_kpcd", MP4NewVisualSampleEntryAtom},  // 86
    {MP4Type("mpeg"), "VideoSampleEntry_mpeg", MP4NewVisualSampleEntryAtom},  // 87
};
